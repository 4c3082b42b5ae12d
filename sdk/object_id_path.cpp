/*
 * Parses and writes "$"-separated paths of object ids, such as "M2$S5$42". The constructor parses
 * leniently and throws; try_parse does the same without throwing; parse_exact requires every piece
 * to be in the exact form that to_string writes. replace_id_prefix rewrites a leading path prefix
 * into a media root id.
 */
#include "sdk/object_id_path.h"

#include <stdexcept>

#include "utils/str_utils.h"

object_id_path::object_id_path(const std::string& text) {
    // Spaces around the whole text are trimmed, and each piece is parsed leniently;
    // object_id::parse throws std::out_of_range.
    for (const std::string& piece : str_utils::split(str_utils::trim(text, ' '), "$"))
        ids_.push_back(object_id::parse(piece));
}

bool object_id_path::try_parse(const std::string& text, object_id_path& out) {
    object_id_path path;
    for (const std::string& piece : str_utils::split(str_utils::trim(text, ' '), "$")) {
        object_id id;
        // The path is built locally, so `out` stays untouched when any piece fails.
        if (!object_id::try_parse(piece, id)) return false;
        path.ids_.push_back(id);
    }
    out = std::move(path);
    return true;
}

bool object_id_path::parse_exact(const std::string& text, object_id_path& out) {
    // Length is checked before any piece is parsed.
    if (text.empty() || text.size() > max_text_length) return false;
    object_id_path path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('$', start);
        object_id id;
        // With no further '$' the rest of the text is the last piece; "M2$" leaves an empty piece,
        // which fails.
        if (!object_id::parse_exact(text.substr(start, end == std::string::npos ? std::string::npos : end - start), id))
            return false;
        path.ids_.push_back(id);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    out = std::move(path);
    return true;
}

std::string object_id_path::to_string() const {
    std::string text;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (i) text += '$';
        text += ids_[i].to_string();
    }
    return text;
}

// Uses the throwing constructor, so a bad piece throws std::out_of_range.
int64_t object_id_path::last_number(const std::string& text) { return object_id_path(text).last().number; }

bool replace_id_prefix(std::string& path, const std::string& prefix, int64_t number) {
    // An empty prefix never matches.
    if (prefix.empty()) return false;
    const std::string root = object_id::make_string(object_id::kind_media_root, number);
    // A whole-path match is case-insensitive; for example, prefix "S7" with number 2 turns "s7"
    // into "M2".
    if (path.size() == prefix.size() && str_utils::iequals(path, prefix)) {
        path = root;
        return true;
    }
    // A longer path must start with the prefix exactly and then '$': "S7$42" becomes "M2$42",
    // while "S70$4" is left alone.
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '$') {
        path = root + path.substr(prefix.size());
        return true;
    }
    return false;
}
