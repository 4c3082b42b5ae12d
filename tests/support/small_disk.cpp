/*
 * Gives a test a tmpfs of its own in a private mount namespace of the calling thread. The
 * constructor keeps a handle on the thread's current namespace, unshares, makes all mounts private
 * and mounts the tmpfs on a fresh folder. put_over then binds folders of it over real folders,
 * fill() takes its room with one file and make_room() frees it. The destructor detaches every
 * mount in reverse order and returns to the kept namespace. A failing step stores its errno text
 * in failure_, after which put_over and fill return false at once.
 */
#include "tests/support/small_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kr_test {

namespace {

const char* const filler_name = ".filler";

// Writes `count` bytes of `block` until the file system refuses; the errno
// of the refusal.
int write_until_refused(int fd, const char* block, std::size_t count) {
    for (;;) {
        // A short write counts as progress and the loop goes on; a write of 0 bytes is taken as a
        // full disk.
        const ssize_t n = ::write(fd, block, count);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n == 0 ? ENOSPC : errno;
    }
}

bool copy_file(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char block[65536];
    while (ok) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n == 0) break;
        // A short write counts as failure, as does a failing close of the copy below.
        ok = n > 0 && ::write(out, block, static_cast<std::size_t>(n)) == n;
    }
    if (out >= 0 && ::close(out) != 0) ok = false;
    ::close(in);
    return ok;
}

std::string without_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

small_disk::small_disk(std::size_t bytes, std::size_t files) {
    // The thread's own namespace, since unshare below moves only the calling thread.
    home_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
        fail("cannot open this mount namespace");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        fail("unshare (scripts/in-netns.sh runs the tests where it works)");
        return;
    }
    // Set right away so the destructor goes back even when a later step fails.
    entered_ = true;
    // Nothing mounted here reaches the namespace the test began in.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail("making the mounts private");
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path.
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kr_small_disk_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
        return;
    }
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // bytes 4194304 with files 0 give "size=4194304,mode=0700"; files 10 adds ",nr_inodes=10".
    if (files > 0) options += ",nr_inodes=" + std::to_string(files);
    if (::mount("tmpfs", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // fail reads errno, so it runs before rmdir can change it; root_ stays empty, which the
        // destructor takes as nothing to remove.
        fail("mounting a tmpfs on " + pattern);
        ::rmdir(pattern.c_str());
        return;
    }
    // First in mounts_, so the destructor detaches it after the bind mounts taken from it.
    mounts_.push_back(pattern);
    root_ = pattern + "/";
}

small_disk::~small_disk() {
    // MNT_DETACH detaches even while files on the mount are still open.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    if (!root_.empty()) ::rmdir(without_slash(root_).c_str());
    // Refused while threads started here are still running (they share the
    // calling thread's file system attributes): this thread then stays in
    // the namespace, which holds the same mounts as the one it left now.
    if (entered_) ::setns(home_, CLONE_NEWNS);
    if (home_ >= 0) ::close(home_);
}

// Must run right after the failing call, while errno is still its own; returning false lets
// callers write return fail(...).
bool small_disk::fail(const std::string& what) {
    failure_ = what + ": " + std::strerror(errno);
    return false;
}

bool small_disk::put_over(const std::string& folder, const std::string& name) {
    if (!failure_.empty()) return false;
    const std::string own = root_ + name;
    const std::string target = without_slash(folder);
    // mkdir refuses a name already made, so each name serves one put_over.
    if (::mkdir(own.c_str(), 0755) != 0) return fail("mkdir " + own);
    if (DIR* dir = ::opendir(target.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string from = target + "/" + entry->d_name;
            struct stat st {};
            // Only regular files are copied; links, folders and entries lstat cannot read are
            // passed over.
            if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (!copy_file(from, own + "/" + entry->d_name)) {
                ::closedir(dir);
                return fail("copying " + from);
            }
        }
        ::closedir(dir);
    } else if (errno != ENOENT || ::mkdir(target.c_str(), 0755) != 0) {
        // A missing folder is made and then bound over; any other opendir error fails.
        return fail("reading " + target);
    }
    if (::mount(own.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return fail("bind mount on " + target);
    mounts_.push_back(target);
    return true;
}

bool small_disk::fill() {
    if (!failure_.empty()) return false;
    const std::string filler = root_ + filler_name;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail("opening " + filler);
    // Static, so the 64 KiB of zeros is not on the stack.
    static char block[65536];
    // Large blocks first, then single bytes for the end of the last page.
    int error = write_until_refused(fd, block, sizeof block);
    if (error == ENOSPC) error = write_until_refused(fd, block, 1);
    ::close(fd);
    // Any refusal other than ENOSPC, such as a file size limit, means the disk was not filled.
    if (error != ENOSPC) {
        errno = error;
        return fail("filling " + filler);
    }
    // A byte of a new file finds no room either.
    const std::string probe = root_ + ".probe";
    const int p = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // When files bounds the count of files, no room may be left for the probe itself, which counts
    // as full.
    if (p < 0) return errno == ENOSPC || fail("opening " + probe);  // no room for a file either
    // Full only when even one byte is refused with ENOSPC.
    const bool full = ::write(p, "x", 1) < 0 && errno == ENOSPC;
    ::close(p);
    ::unlink(probe.c_str());
    return full;
}

// Unlinking a filler that does not exist fails quietly, so make_room without fill changes nothing.
void small_disk::make_room() { ::unlink((root_ + filler_name).c_str()); }

}  // namespace kr_test
