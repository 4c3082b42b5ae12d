/*
 * Builds folder stamps from stat or fstat results. Any failure, including a path that is not a
 * folder, becomes a stamp that holds only an errno, so comparing two stamps also compares how they
 * failed.
 */
#include "utils/folder_stamp.h"

#include <errno.h>

folder_stamp folder_stamp::of_stat(const struct stat& st) {
    folder_stamp s;
    if (!S_ISDIR(st.st_mode)) return of_error(ENOTDIR);
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    // Seconds times 10^9 plus nanoseconds: 1700000000 s and 5 ns gives 1700000000000000005.
    s.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.size = static_cast<int64_t>(st.st_size);
    return s;
}

folder_stamp folder_stamp::of(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return of_error(errno);
    return of_stat(st);
}

folder_stamp folder_stamp::of_descriptor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return of_error(errno);
    return of_stat(st);
}

folder_stamp folder_stamp::of_error(int error) {
    folder_stamp s;
    // An error of 0 would read as a folder that was seen, so it is stored as EIO.
    s.error = error != 0 ? error : EIO;
    return s;
}
