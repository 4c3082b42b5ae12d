/*
 * Reading, writing, copying and permission helpers over POSIX calls, plus replace_file, which
 * saves a file by writing a hidden marked sibling and renaming it over the target. The loops
 * read_all, write_all and read_some retry on EINTR and serve both the whole-file functions and
 * copy_bytes, which takes its source and target as void pointers with reader and writer functions.
 * marked_sibling_template and is_marked_sibling_name build and recognise those sibling names, here
 * and for other units; remove_replacement_leftovers deletes temporary files that a stopped
 * replace_file left. fail_replace_file_at sets a thread-local step and errno, which replace_file
 * checks before each step.
 */
#include "utils/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "utils/path_utils.h"

namespace {

int open_read(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// Reads until end of file. False on a read error.
bool read_all(int fd, std::string& out) {
    // Data is appended to out, so whatever out held before stays in front.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that takes nothing would loop forever; it is reported as a full disk, so callers
        // read ENOSPC.
        if (n == 0) {
            errno = ENOSPC;  // nothing taken of a write that asked for room
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly size bytes unless the file ends or fails first; returns the count read.
std::size_t read_some(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    // A short count means end of file or an error other than EINTR; the return value cannot tell
    // the two apart.
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool write_file(const std::string& path, const void* data, std::size_t size) {
    // An existing file is truncated; the 0666 is reduced by the umask. close is checked because a
    // write error may first show there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, data, size);
    if (::close(fd) != 0) ok = false;
    return ok;
}

// The process's file mode creation mask, read without changing it.
mode_t current_umask() {
    // Calling umask() would have to set the mask to read it; /proc/self/status gives it unchanged.
    // "Umask:\t0027" parses as octal 027; without /proc the result is 022.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (str_utils::starts_with(line, "Umask:")) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

using copy_reader = std::size_t (*)(void* source, char* buf, std::size_t n);
using copy_writer = bool (*)(void* target, const char* buf, std::size_t n);

std::size_t read_stream(void* s, char* buf, std::size_t n) { return std::fread(buf, 1, n, static_cast<std::FILE*>(s)); }
bool write_stream(void* s, const char* buf, std::size_t n) {
    return std::fwrite(buf, 1, n, static_cast<std::FILE*>(s)) == n;
}
std::size_t read_fd(void* s, char* buf, std::size_t n) { return read_some(*static_cast<int*>(s), buf, n); }
bool write_fd(void* s, const char* buf, std::size_t n) { return write_all(*static_cast<int*>(s), buf, n); }

bool copy_bytes(void* from, copy_reader reader, void* to, copy_writer writer, uint64_t count) {
    char buf[4096];
    // Each read asks for at most 4096 bytes, and any short read ends with false, so the copy is
    // true only when exactly count bytes moved; a count of 0 gives true without reading.
    while (count > 0) {
        std::size_t want = count < sizeof(buf) ? static_cast<std::size_t>(count) : sizeof(buf);
        std::size_t got = reader(from, buf, want);
        // What a short read did get is still written before the copy fails.
        if (got > 0 && !writer(to, buf, got)) return false;
        if (got < want) return false;
        count -= got;
    }
    return true;
}

void change_write_bits(const std::string& path, bool read_only) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
    // Read-only means no write bit for anyone. Setting it clears all three write bits and keeps
    // setuid, setgid and sticky (07555); clearing it adds only the owner's write bit.
    bool is_ro = (st.st_mode & 0222) == 0;
    if (read_only && !is_ro) ::chmod(path.c_str(), st.st_mode & 07555);
    if (!read_only && is_ro) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace

std::string read_text_file(const std::string& path) {
    int fd = open_read(path);
    if (fd < 0) return std::string();
    std::string raw;
    bool ok = read_all(fd, raw);
    ::close(fd);
    if (!ok) return std::string();
    // An empty file and a failed open or read both give "".
    return text_with_lf_lines(raw);
}

std::string text_with_lf_lines(const std::string& raw) {
    std::string text;
    text.reserve(raw.size() + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Only a CR followed by LF is dropped, and a lone CR is kept: "a\r\nb" becomes "a\nb\n",
        // while "" stays "".
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

bool read_binary_file(const std::string& path, std::vector<unsigned char>& data) {
    int fd = open_read(path);
    if (fd < 0) return false;
    struct stat st;
    // Only regular files are read. The buffer is sized from fstat, so a file shorter than stat
    // said gives false and leaves data untouched.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::vector<unsigned char> buf(static_cast<std::size_t>(st.st_size));
    std::size_t got = read_some(fd, buf.data(), buf.size());
    ::close(fd);
    if (got != buf.size()) return false;
    data.swap(buf);
    return true;
}

bool write_text_file(const std::string& path, const std::string& text) {
    // strnlen: the text is written only up to its first NUL byte.
    return write_file(path, text.data(), ::strnlen(text.c_str(), text.size()));
}

bool write_binary_file(const std::string& path, const void* data, std::size_t size) {
    // A null pointer with size 0 is allowed and writes an empty file.
    if (size > 0 && data == nullptr) return false;
    return write_file(path, data, size);
}

namespace {

// What only replace_file's temporary files carry in their names.
constexpr const char* temp_mark = ".korvelandine-save-";

}  // namespace

std::string marked_sibling_template(const std::string& file_name, const std::string& mark) {
    // A name too long to carry the mark within a file name (NAME_MAX bytes)
    // is cut before its extension, at a character boundary: a file of any
    // name gets one, and it still ends in the file's extension.
    const std::size_t room = NAME_MAX - 1 - mark.size() - marked_suffix_length;
    std::string name = file_name;
    if (name.size() > room) {
        const std::size_t dot = name.rfind('.');
        const std::string extension =
            (dot == std::string::npos || dot == 0 || name.size() - dot >= room) ? std::string() : name.substr(dot);
        std::size_t cut = room - extension.size();
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut) + extension;
    }
    // The 'X' suffix is what mkostemp replaces; move_aside fills it itself.
    return "." + name + mark + std::string(marked_suffix_length, 'X');
}

bool is_marked_sibling_name(const std::string& entry, const std::string& mark, std::string& file_name) {
    // "." name, the mark and the suffix, the name at least one byte.
    if (entry.size() < 2 + mark.size() + marked_suffix_length || entry[0] != '.') return false;
    const std::size_t at = entry.size() - marked_suffix_length - mark.size();
    if (entry.compare(at, mark.size(), mark) != 0) return false;
    if (entry.find_first_not_of(marked_suffix_chars, at + mark.size()) != std::string::npos) return false;
    // For a long name this may be the cut name, not the full one.
    file_name = entry.substr(1, at - 1);
    return true;
}

namespace {

// The step at which replace_file fails on this thread (fail_replace_file_at).
thread_local replace_step failing_step = replace_step::none;
// thread_local: a test that fails replace_file on its own thread leaves other threads unaffected.
thread_local int failing_error = 0;

// Whether replace_file is to fail at `step` here; errno is then set.
bool refused_at(replace_step step) {
    // An error of 0 turns the failure off.
    if (failing_step != step || failing_error == 0) return false;
    errno = failing_error;
    return true;
}

// mode < 0: keep an existing file's bits, 0666 less the umask for a new one.
bool replace_file_with_mode(const std::string& path, const std::string& data, long forced_mode) {
    if (path.empty()) return false;
    // A link keeps pointing where it did: replace the file it points to.
    std::string target = path;
    struct stat lst;
    // For a symbolic link the target is replaced and the link is left as it is; a link that cannot
    // be resolved gives false.
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) return false;
        target = resolved;
    }
    mode_t mode;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        // An existing non-regular file is refused; existing mode bits, setuid included, are kept.
        if (!S_ISREG(st.st_mode)) return false;
        mode = st.st_mode & 07777;
    } else {
        // A new file gets the mode the kernel would give an open with 0666.
        mode = 0666 & ~current_umask();
    }
    if (forced_mode >= 0) mode = static_cast<mode_t>(forced_mode & 07777);
    // The temporary file sits beside the target, on the same file system, so the rename is atomic.
    std::string temp = path_folder(target) + marked_sibling_template(path_file_name(target), temp_mark);
    if (refused_at(replace_step::temp_file)) return false;
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // errno of the step that failed is what the caller is told (a full
    // disk: ENOSPC or EDQUOT), whatever the cleaning up does to it.
    int error = 0;
    // Records the errno of the first step that fails, or EIO when errno is 0, so the caller is
    // never told 0.
    const auto step = [&error](bool done) {
        if (!done && error == 0) error = errno != 0 ? errno : EIO;
        return done;
    };
    bool ok = step(!refused_at(replace_step::write) && write_all(fd, data.data(), data.size()));
    ok = ok && step(::fchmod(fd, mode) == 0);
    // The data is synced before the rename, so the name never points at data that is not yet on
    // the disk.
    ok = ok && step(!refused_at(replace_step::sync) && ::fsync(fd) == 0);
    // close always runs, even after a failed step, so the descriptor is never leaked; its own
    // error also counts.
    if (!step(::close(fd) == 0)) ok = false;
    ok = ok && step(!refused_at(replace_step::rename) && ::rename(temp.c_str(), target.c_str()) == 0);
    if (!ok) {
        ::unlink(temp.c_str());
        // errno is restored after unlink, which may have changed it.
        errno = error;
    }
    return ok;
}

}  // namespace

void fail_replace_file_at(replace_step step, int error) {
    failing_step = step;
    failing_error = error;
}

bool replace_file(const std::string& path, const std::string& data) { return replace_file_with_mode(path, data, -1); }

bool replace_file(const std::string& path, const std::string& data, unsigned mode) {
    return replace_file_with_mode(path, data, static_cast<long>(mode & 07777));
}

bool is_replacement_temp_name(const std::string& entry, std::string& file_name) {
    return is_marked_sibling_name(entry, temp_mark, file_name);
}

leftover_removal remove_replacement_leftovers(const std::string& folder,
                                              const std::function<bool(const std::string& file_name)>& owns) {
    leftover_removal result;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        // A missing folder has nothing to remove and is not an error.
        if (errno != ENOENT) {
            result.folder_read = false;
            result.error = errno;
        }
        return result;
    }
    const int fd = ::dirfd(dir);
    for (;;) {
        // Reset, because readdir returns null both at the end and on an error.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) {
                result.folder_read = false;
                result.error = errno;
            }
            break;
        }
        std::string file_name;
        if (!is_replacement_temp_name(e->d_name, file_name) || !owns(file_name)) continue;
        struct stat st;
        // Only regular files are removed, with links not followed, so a link or folder that
        // carries the mark is left alone.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(fd, e->d_name, 0) == 0) {
            ++result.removed;
        } else if (errno != ENOENT) {  // ENOENT: gone meanwhile
            ++result.failed;
            result.error = errno;
        }
    }
    ::closedir(dir);
    return result;
}

bool file_creation_time(const std::string& path, calendar_time& out) {
    if (path.empty()) return false;
    struct statx stx;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) != 0) return false;
    // A file system with no birth time, or one that reports 0, gives false.
    if (!(stx.stx_mask & STATX_BTIME) || stx.stx_btime.tv_sec == 0) return false;
    time_t t = static_cast<time_t>(stx.stx_btime.tv_sec);
    struct tm tm;
    if (::localtime_r(&t, &tm) == nullptr) return false;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return true;
}

bool copy_file(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    std::error_code ec;
    // An existing target is overwritten; any error code gives false.
    bool copied = std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return copied && !ec;
}

bool copy_stream_bytes(std::FILE* from, std::FILE* to, uint64_t count) {
    if (!from || !to) return false;
    return copy_bytes(from, read_stream, to, write_stream, count);
}

bool copy_stream_to_cfile(std::FILE* from, int to_fd, uint64_t count) {
    if (!from || to_fd < 0) return false;
    return copy_bytes(from, read_stream, &to_fd, write_fd, count);
}

bool copy_cfile_to_stream(int from_fd, std::FILE* to, uint64_t count) {
    if (from_fd < 0 || !to) return false;
    return copy_bytes(&from_fd, read_fd, to, write_stream, count);
}

bool copy_cfile_to_cfile(int from_fd, int to_fd, uint64_t count) {
    if (from_fd < 0 || to_fd < 0) return false;
    return copy_bytes(&from_fd, read_fd, &to_fd, write_fd, count);
}

bool is_read_only(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

void set_read_only(const std::string& path) { change_write_bits(path, true); }

void set_read_only(const string_list& paths) {
    for (const std::string& p : paths) change_write_bits(p, true);
}

void clear_read_only(const std::string& path) { change_write_bits(path, false); }

void clear_read_only(const string_list& paths) {
    for (const std::string& p : paths) change_write_bits(p, false);
}

int set_hidden(const std::string& path) { return path_exists(path) ? 1 : -1; }

int clear_hidden(const std::string& path) { return path_exists(path) ? 1 : -1; }
