#pragma once
// rename_no_replace: renames a file without ever replacing one that has the
// new name (the one piece for every rename of a person's or the server's
// files that must not take another file's place: a deletion's aside file,
// its return, a playlist's new name).
//
// renameat2 with RENAME_NOREPLACE where the file system has it (the kernel
// checks and renames in one step). A file system without it (EINVAL,
// ENOSYS, EOPNOTSUPP: NFS, some FUSE and network file systems) gets a hard
// link to the new name, which the kernel refuses with EEXIST when the name
// is taken, and then the old name's removal; a removal that fails takes the
// new link away again. Unlike a rename this is two steps: a process that
// ends between them leaves the file under both names (one file, two names;
// nothing is replaced or lost). A file system with neither (no hard links
// either: FAT, exFAT, some FUSE: link fails with EPERM or EOPNOTSUPP)
// refuses the rename with that errno and nothing changes: there is no
// check-then-rename, which could replace a file made in between.
//
// Result: 0, or the errno; EEXIST when the new name is taken. On failure
// the file keeps its old name (except the rare case above where taking the
// link away failed too: it then has both).
// Any thread.
#include <fcntl.h>

#include <string>

// Names relative to the folders open at from_folder and to_folder
// (AT_FDCWD: the current folder, or absolute names).
int rename_no_replace(int from_folder, const std::string& from, int to_folder, const std::string& to);
inline int rename_no_replace(const std::string& from, const std::string& to) {
    return rename_no_replace(AT_FDCWD, from, AT_FDCWD, to);
}
