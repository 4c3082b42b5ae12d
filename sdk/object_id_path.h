#pragma once
// A browse position: the object ids from the top of the navigation down to
// the object, written as their texts joined by "$" ("M2$S1$C1234$5678").
// An empty path stands for the root.
//
// A plain value; every operation may run on any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/object_id.h"

class object_id_path {
public:
    // The longest path text taken from outside (web requests, playlists):
    // room for folders nested a hundred levels deep. The ids the server
    // hands out are a media root, a node and one id per folder level below
    // a share, each a letter and a row number; a longer text names nothing.
    static constexpr std::size_t max_text_length = 2048;

    object_id_path() = default;
    // Builds a path from its text: spaces are removed from both ends, the
    // text is split at "$" with empty pieces dropped ("", "$" give an empty
    // path; "S1$$M2" gives two ids), and each piece is read with
    // object_id::parse. Throws std::out_of_range where that throws.
    explicit object_id_path(const std::string& text);
    // The same without the exception: false (and `out` untouched) where the
    // constructor throws.
    static bool try_parse(const std::string& text, object_id_path& out);
    // Reads only a path exactly as to_string writes it, for requests that
    // change or delete what it names: at most max_text_length bytes, ids
    // joined by single "$" (no empty piece, no white space), each one exact
    // (object_id::parse_exact). False (and `out` untouched) for anything
    // else, the empty text too.
    static bool parse_exact(const std::string& text, object_id_path& out);

    // The texts of the ids joined with "$"; "" for an empty path.
    std::string to_string() const;

    void push(const object_id& id) { ids_.push_back(id); }
    // Drops the last id (nothing for an empty path): the parent's path.
    void pop() {
        if (!ids_.empty()) ids_.pop_back();
    }
    // The last id; kind 1 with number -1 (the root) for an empty path.
    object_id last() const { return ids_.empty() ? object_id(object_id::kind_root, -1) : ids_.back(); }
    // The number of the last id of a path text; -1 for an empty path. Throws
    // as the constructor does.
    static int64_t last_number(const std::string& text);

    bool empty() const { return ids_.empty(); }
    std::size_t size() const { return ids_.size(); }
    const object_id& operator[](std::size_t index) const { return ids_[index]; }
    const std::vector<object_id>& ids() const { return ids_; }

    bool operator==(const object_id_path& other) const { return ids_ == other.ids_; }
    bool operator!=(const object_id_path& other) const { return !(*this == other); }

private:
    std::vector<object_id> ids_;
};

// Maps a navigation root that a renderer profile names onto a media root:
// when `path` equals `prefix` (ASCII case ignored), or starts with `prefix`
// followed by "$", that prefix is replaced by "M" + number and the result is
// true. An empty prefix, or any other path, changes nothing and gives false.
// A path that merely starts with the prefix text ("S51$C7" for "S5") names
// another object and is left alone.
bool replace_id_prefix(std::string& path, const std::string& prefix, int64_t number);
