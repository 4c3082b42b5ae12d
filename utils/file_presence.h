#pragma once
// file_presence: file_exists for many paths in a row. The folder of a path
// is looked at once (its stamp); its first names are asked as whole paths,
// and from the fourth on it is opened and kept open while the next paths
// are of the same folder: each of their names is looked up in it alone.
// The answer for each path is file_exists's: an existing path that is not
// a folder (links followed), the path read up to a first NUL byte as the
// system reads it. Paths of one folder asked one after another make it
// cheap; any order gives the same answers.
//
// What makes it cheaper still, with the same answers:
//   - a folder that is not there (or is no folder, or lies behind a folder
//     that cannot be searched, or behind too many links) answers "no" for
//     each of its paths without another system call: a disk that went
//     costs one call per folder;
//   - once a folder is opened, when it could be searched for the first
//     names (and it is small, or an eighth or more of the names its size
//     suggests have been asked), its names are read at once (two getdents
//     for a folder of an album, in place of a look-up per name): a name
//     listed as a regular file is there, one listed as a
//     folder is not; any other name is asked alone (a link, or a name
//     written in another case on a file system that ignores case). The
//     names read are those of that moment: a file removed afterwards counts
//     as there until the folder is opened again, as a path asked a moment
//     before its removal would.
//
// stamp() tells what the open folder looked like right when it was opened
// (before any of its names was asked): a later folder_stamp::of(folder())
// that differs tells that names may have come or gone since.
//
// One thread; the open folder is closed when the object goes, or when a
// path of another folder is asked.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/folder_stamp.h"

class file_presence {
public:
    file_presence() = default;
    ~file_presence();
    file_presence(const file_presence&) = delete;
    file_presence& operator=(const file_presence&) = delete;

    bool exists(const std::string& path);

    // The folder of the last path asked (with its trailing "/"; "" for a
    // path without a folder part or a name, asked as it stands), and its
    // stamp when it was opened.
    const std::string& folder() const { return folder_; }
    const folder_stamp& stamp() const { return stamp_; }
    // A number that changes whenever another folder is opened.
    unsigned long opened() const { return opened_; }

private:
    void open_folder(std::string_view folder);
    // Opens the folder's descriptor (false when it cannot be opened).
    bool open_descriptor();
    void close_folder();
    // Reads the open folder's names (false when it cannot be read).
    bool read_names();
    // The name as the listing has it: 1 a regular file, 0 a folder, -1
    // anything else or not listed (asked alone).
    int listed(std::string_view name) const;

    // A name read: where it lies in names_ and its d_type.
    struct listed_name {
        uint32_t at;
        uint32_t size;
        unsigned char type;
    };

    std::string folder_;  // of the open descriptor, with its trailing "/"
    int fd_ = -1;
    bool readable_ = false;  // fd_ may be read (not only O_PATH)
    bool tried_ = false;     // folder_ was asked for (fd_ -1: it could not be opened)
    unsigned long opened_ = 0;
    folder_stamp stamp_;
    bool gone_ = false;        // no path of the folder can exist
    bool searchable_ = false;  // a name was looked up in it
    bool read_tried_ = false;
    bool open_tried_ = false;
    std::size_t asked_ = 0;          // names asked since it was opened
    std::string names_;              // the names read, one after another
    std::vector<listed_name> list_;  // sorted by name
    std::vector<char> buffer_;       // for getdents
};
