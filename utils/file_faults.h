#pragma once
// file_faults: the failures that a test makes the system calls of the file
// units that must never lose or replace a person's file meet
// (utils/rename_no_replace.h, utils/file_set_aside.h,
// utils/deletion_journal.h), as a file system or a disk can: a file system
// without RENAME_NOREPLACE or without hard links, an I/O error at a sync,
// a full disk at a write. Those units ask file_fault_now before each such
// call and, given an errno, fail the call with it instead of making it.
//
//   {
//       file_fault no_noreplace(file_call::renameat2, EINVAL);
//       ...   // every renameat2 of those units fails with EINVAL
//   }         // and is made again
//
// Without a fault set, file_fault_now is one relaxed atomic load. Faults
// are process-wide: a test sets them around the work it observes, on any
// thread.
#include <cstdint>

enum class file_call {
    renameat2,  // the rename that never replaces
    linkat,     // its fallback: a hard link to the new name...
    unlinkat,   // ...and the old name's removal; also the removal of a file
    open,       // the opening of a folder or a journal file
    write,      // a journal line
    sync,       // fsync / fdatasync of a file or a folder
    stat,       // fstatat of a file found aside
    lock,       // flock of a journal
};

// The errno that the next call of that kind must fail with; 0: make it.
int file_fault_now(file_call call);

class file_fault {
public:
    // From the `skip`-th next call of that kind on (0: the next), `times`
    // calls fail with `error` (-1: all of them while it lives).
    file_fault(file_call call, int error, int skip = 0, int times = -1);
    ~file_fault();
    file_fault(const file_fault&) = delete;
    file_fault& operator=(const file_fault&) = delete;

    // How many calls it failed.
    int failed() const;

private:
    int slot_;
};
