/*
 * Implements rename_no_replace: each system call runs through `made`, which reports a fault set by
 * a test for that call's kind instead of running it. When renameat2 reports that RENAME_NOREPLACE
 * is not supported, the rename is done as linkat followed by unlinkat.
 */
#include "utils/rename_no_replace.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "utils/file_faults.h"

namespace {

// The call's result as 0 or its errno, or the fault a test set for it.
template <class Call>
int made(file_call kind, Call call) {
    // A set fault skips the call itself, so the file system is not touched.
    if (const int fault = file_fault_now(kind)) return fault;
    return call() == 0 ? 0 : errno;
}

bool lacks_noreplace(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

int rename_no_replace(int from_folder, const std::string& from, int to_folder, const std::string& to) {
    const int renamed = made(file_call::renameat2, [&] {
        return ::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE);
    });
    // Any other result, 0 included, is final: EEXIST and the rest are not retried by the link
    // path.
    if (!lacks_noreplace(renamed)) return renamed;
    const int linked =
        made(file_call::linkat, [&] { return ::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0); });
    if (linked != 0) return linked;
    const int unlinked = made(file_call::unlinkat, [&] { return ::unlinkat(from_folder, from.c_str(), 0); });
    if (unlinked == 0) return 0;
    // The result is ignored: the caller gets the unlinkat error that stopped the old name's
    // removal.
    made(file_call::unlinkat, [&] { return ::unlinkat(to_folder, to.c_str(), 0); });
    return unlinked;
}
