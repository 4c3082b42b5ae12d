#pragma once
// What a folder looks like from outside, to tell later whether names may
// have come or gone in it: its device and inode, and its times of
// modification and of status change to the nanosecond (creating, removing
// or renaming a name in a folder sets both; so does a file system mounted
// over it or taken away, which shows another folder or none). A folder
// that cannot be looked at carries the error instead: two stamps of one
// path are equal when both saw the same folder unchanged, or both failed
// alike.
//
// What two equal stamps cannot tell: a change within the tick of the file
// system's clock after the first stamp (the times stay), hence changed_ms
// (compare it with a clock before trusting a stamp), nor a change behind a
// link to a file in another folder.
#include <sys/stat.h>

#include <cstdint>
#include <string>

struct folder_stamp {
    int error = 0;  // errno of the look, 0 when the folder was seen
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modified_ns = 0;  // since 1970
    int64_t changed_ns = 0;
    int64_t size = 0;  // of the folder's own entry (an estimate of its names)

    // The stamp of a folder by its path (stat: links followed).
    static folder_stamp of(const std::string& folder);
    // The stamp of the folder open on fd (fstat), or of the error of its open.
    static folder_stamp of_descriptor(int fd);
    static folder_stamp of_error(int error);

    // The time of its last status change in milliseconds since 1970 (0 for a
    // stamp of an error).
    int64_t changed_ms() const { return changed_ns / 1000000; }

    bool operator==(const folder_stamp& o) const {
        return error == o.error && device == o.device && inode == o.inode && modified_ns == o.modified_ns &&
               changed_ns == o.changed_ns;
    }
    bool operator!=(const folder_stamp& o) const { return !(*this == o); }

private:
    static folder_stamp of_stat(const struct stat& st);
};
