/*
 * Deletes a file in step with a commit made elsewhere: the file is renamed to a marked, hidden
 * sibling, each step recorded in a deletion journal first, then unlinked or renamed back. Every
 * system call goes through made, so a test's file_fault can fail it with an errno instead of
 * making it. move_aside opens the folder once and keeps that descriptor for every later step.
 * remove and put_back both end in finish, which syncs the folder and then ends or leaves the
 * record. settle handles a record that no object holds: it opens the folder afresh and checks the
 * aside file's identity before touching anything.
 */
#include "utils/file_set_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "utils/file_faults.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/rename_no_replace.h"

namespace {

// What only the aside files carry in their names.
constexpr const char* aside_mark = ".korvelandine-delete-";

// The call's result as 0 or its errno, or the fault a test set for it.
template <class Call>
int made(file_call kind, Call call) {
    // With a fault set the call is never made, so a failed step changes nothing on the disk.
    if (const int fault = file_fault_now(kind)) return fault;
    // errno is read right after the call, before anything else can overwrite it.
    return call() < 0 ? errno : 0;
}

int open_folder(const std::string& folder, int& fd) {
    return made(file_call::open, [&] { return fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

int stat_at(int folder, const std::string& name, struct stat& st) {
    return made(file_call::stat, [&] { return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); });
}

int unlink_at(int folder, const std::string& name) {
    return made(file_call::unlinkat, [&] { return ::unlinkat(folder, name.c_str(), 0); });
}

int sync_folder(int folder) {
    return made(file_call::sync, [&] { return ::fsync(folder); });
}

int64_t modified_ns(const struct stat& st) {
    // Whole nanoseconds, so that a recorded time compares exactly with a later stat: 5 s and 20 ns
    // gives 5000000020.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A folder handle closed with its scope.
class folder_handle {
public:
    folder_handle() = default;
    // Closes the descriptor on every return path of settle.
    ~folder_handle() {
        if (fd >= 0) ::close(fd);
    }
    folder_handle(const folder_handle&) = delete;
    folder_handle& operator=(const folder_handle&) = delete;
    int fd = -1;
};

}  // namespace

file_set_aside::file_set_aside(std::string path, deletion_journal& journal)
    : path_(std::move(path)), journal_(journal) {}

file_set_aside::~file_set_aside() {
    // decided_ is set by every remove or put_back, including one that failed, so a file whose step
    // failed stays aside for settling and is not moved again here.
    if (!aside_.empty() && !decided_) put_back();
    if (folder_ >= 0) ::close(folder_);
}

int file_set_aside::move_aside() {
    // A second call while the file is aside returns 0 without renaming it twice.
    if (!aside_.empty()) return 0;
    if (folder_ < 0) {
        // The folder is opened once per object; a retry after a failure reuses the descriptor.
        if (const int error = open_folder(path_folder(path_), folder_)) return error;
    }
    const std::string name = path_file_name(path_);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW: a symbolic link's own inode is recorded, never that of its target.
    if (const int error = stat_at(folder_, name, st)) return error;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // Reset, so that no id or aside name of an earlier attempt carries over.
    record_ = deletion_record();
    record_.path = path_;
    record_.device = st.st_dev;
    record_.inode = st.st_ino;
    record_.size = st.st_size;
    record_.modified_ns = modified_ns(st);

    const std::string pattern = marked_sibling_template(name, aside_mark);
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, std::strlen(marked_suffix_chars) - 1);
    int error = EEXIST;
    // At most 16 names are drawn, and a new one only after EEXIST; any other error ends the loop.
    // Each attempt begins its own record, because the aside name is part of it.
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        std::string aside = pattern;
        for (std::size_t i = aside.size() - marked_suffix_length; i < aside.size(); ++i)
            aside[i] = marked_suffix_chars[pick(source)];
        record_.aside_name = aside;
        // Written down (and on the disk) before the rename.
        if ((error = journal_.begin(record_)) != 0) return error;
        error = rename_no_replace(folder_, name, folder_, aside);
        if (error != 0) {
            // The rename failed, so nothing moved and the record can end at once.
            journal_.end(record_.id);
            continue;
        }
        aside_ = record_.aside_path();
        decided_ = false;
        // On the disk before the commit that follows can be.
        const int synced = sync_folder(folder_);
        if (synced == 0) return 0;
        // If this put_back also fails, aside_ stays set and tells the caller where the file is.
        put_back();
        return synced;
    }
    return error;
}

int file_set_aside::remove() {
    if (aside_.empty()) return 0;
    int error = unlink_at(folder_, record_.aside_name);
    // An aside file already gone counts as removed.
    if (error == ENOENT) error = 0;
    return finish(error);
}

int file_set_aside::put_back() {
    if (aside_.empty()) return 0;
    return finish(rename_no_replace(folder_, record_.aside_name, folder_, record_.name()));
}

int file_set_aside::finish(int error) {
    // Set first, so that the destructor never retries a step that failed.
    decided_ = true;
    if (error != 0) {
        // Stays aside: settled later (the crawler, the next start).
        journal_.leave(record_.id);
        return error;
    }
    // The step on the disk before its record ends; when that is not sure,
    // the record stays and is found settled later.
    if (sync_folder(folder_) == 0) {
        journal_.end(record_.id);
    } else {
        journal_.leave(record_.id);
    }
    // Cleared even when the sync failed: the step was done, and the record left behind covers the
    // doubt.
    aside_.clear();
    return 0;
}

bool file_set_aside::is_aside_name(const std::string& entry, std::string& file_name) {
    return is_marked_sibling_name(entry, aside_mark, file_name);
}

bool file_set_aside::is_aside_name_of(const std::string& entry, const std::string& name) {
    std::string made_from;
    const std::string pattern = marked_sibling_template(name, aside_mark);
    // Same length, and every byte before the random suffix matches; is_aside_name checks the
    // suffix characters, so any suffix that move_aside drew for this name is accepted.
    return entry.size() == pattern.size() && is_aside_name(entry, made_from) &&
           entry.compare(0, pattern.size() - marked_suffix_length, pattern, 0, pattern.size() - marked_suffix_length) ==
               0;
}

file_set_aside::outcome file_set_aside::settle(const deletion_record& record, bool listed, int& error) {
    error = 0;
    const std::string name = record.name();
    // A name not made for this path is left alone, without the folder even being opened.
    if (!is_aside_name_of(record.aside_name, name)) return outcome::not_ours;
    folder_handle folder;
    if ((error = open_folder(record.folder(), folder.fd)) != 0) return outcome::kept;
    struct stat aside {};
    error = stat_at(folder.fd, record.aside_name, aside);
    if (error == ENOENT) {
        struct stat here {};
        // The aside file is missing: only when the folder is on the recorded device does this mean
        // the step was done.
        if (::fstat(folder.fd, &here) == 0 && here.st_dev == record.device) {
            error = 0;
            return outcome::gone;
        }
        return outcome::kept;
    }
    if (error != 0) return outcome::kept;
    // Inode, size and time must all match; the device is not compared, since it may have other
    // numbers after a restart.
    if (S_ISDIR(aside.st_mode) || aside.st_ino != record.inode || aside.st_size != record.size ||
        modified_ns(aside) != record.modified_ns) {
        return outcome::not_ours;
    }
    struct stat own {};
    // same_file: the own name and the aside name are two links to one file.
    const bool same_file = ::fstatat(folder.fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                           own.st_dev == aside.st_dev && own.st_ino == aside.st_ino;
    outcome done = outcome::removed;
    if (listed && !same_file) {
        error = rename_no_replace(folder.fd, record.aside_name, folder.fd, name);
        if (error == 0) done = outcome::put_back;
        // EEXIST falls through with done still removed, so the aside file is unlinked below.
        if (error != 0 && error != EEXIST) return outcome::kept;
        // EEXIST: another file took the name; the deletion asked for is
        // finished below.
    }
    if (done == outcome::removed || same_file) {
        // This unlinks either the deleted file or, for same_file, only the extra link; the own
        // name is also unlinked when the library no longer lists the file.
        if ((error = unlink_at(folder.fd, record.aside_name)) != 0) return outcome::kept;
        if (same_file) {
            done = listed ? outcome::put_back : outcome::removed;
            if (!listed && (error = unlink_at(folder.fd, name)) != 0) return outcome::kept;
        }
    }
    // The outcome is reported only once the folder is synced; otherwise the record is kept.
    if ((error = sync_folder(folder.fd)) != 0) return outcome::kept;
    return done;
}
