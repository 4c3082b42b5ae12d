/*
 * Keeps a durable record of each set-aside deletion in a journal file of this run, and reads back
 * the journals that ended runs left behind. begin() makes and locks the run's own file through
 * own_file() on first use, appends a synced "A" line and registers an entry; end() and leave()
 * both go through finish(), which either appends an unsynced "E" line or only marks the entry left
 * over. Once a file's count of open records falls to zero, close_settled() cuts it back or removes
 * it. take_leftovers() lists the journals no one holds, and read_journal() replays each one into
 * open records, keeps the file locked in files_ and adds its records as entries that are not in
 * flight. The shared state (entries_, files_, own_, changes_) is touched only under lock_, in
 * every public method.
 */
#include "utils/deletion_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "runtime/logger.h"
#include "runtime/percent_escape.h"
#include "utils/file_faults.h"
#include "utils/path_utils.h"

namespace {

const char* const header_text = "korvelandine-deletions 1";
const char* const journal_prefix = "run-";
const char* const journal_suffix = ".journal";
// is_journal_name demands exactly this many characters between prefix and suffix, so a journal
// name is 4 + 6 + 8 = 18 bytes in all.
constexpr std::size_t journal_random = 6;
constexpr std::size_t max_path_bytes = 4096;
constexpr std::size_t max_name_bytes = 255;

// The call's result as 0 or its errno, or the fault a test set for it.
template <class Call>
int made(file_call kind, Call call) {
    // A nonzero test fault takes precedence, and the real call is then never made.
    if (const int fault = file_fault_now(kind)) return fault;
    // The call must return a negative value on failure with errno set; errno is read right after
    // it.
    return call() < 0 ? errno : 0;
}

// The "%016llx" format zero-pads, so the check is always 16 lower-case hex digits, which is what
// checked() insists on; out[17] holds those 16 digits and the NUL.
std::string check_of(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof(out), "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// checked() splits at the last space, so the text before the check may itself hold spaces.
std::string with_check(const std::string& text) { return text + " " + check_of(text) + "\n"; }

// Names and paths are written with every byte but printable ASCII escaped:
// the fields are parted by spaces.
std::string escaped(const std::string& text) {
    // The predicate keeps bytes from 0x21 to 0x7e as they are, so the space (0x20) is always
    // escaped and fields_of never splits inside a field.
    return pt::percent_escape(text, [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

bool read_unsigned(const std::string& text, uint64_t& out) {
    // Rejects empty text, more than 20 digits (the width of UINT64_MAX) and leading zeros, so each
    // value has one spelling; "0" alone passes.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Stops before value * 10 + digit exceeds UINT64_MAX: for "18446744073709551616", value
        // 1844674407370955161 is above (UINT64_MAX - 6) / 10 = 1844674407370955160, so it fails.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

bool read_signed(const std::string& text, int64_t& out) {
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t value = 0;
    // A lone "-" fails as empty text, and "-0" reads as 0.
    if (!read_unsigned(negative ? text.substr(1) : text, value)) return false;
    if (value > static_cast<uint64_t>(INT64_MAX)) return false;
    // The magnitude is at most INT64_MAX, so negating it cannot overflow; the range read is
    // -INT64_MAX to INT64_MAX.
    out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return true;
}

// An absolute path of plain parts: no empty, "." or ".." part, no trailing
// "/", no NUL.
bool plain_path(const std::string& path) {
    if (path.size() < 2 || path.size() > max_path_bytes || path[0] != '/' || path.back() == '/') return false;
    if (path.find('\0') != std::string::npos) return false;
    std::size_t start = 1;
    // Each part runs from start up to the next "/": for "/a/b", the parts are "a" (1..2) and "b"
    // (3..4), and then start becomes 5 and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.size() > max_name_bytes) return false;
        start = end + 1;
    }
    return true;
}

bool plain_name(const std::string& name) {
    return !name.empty() && name.size() <= max_name_bytes && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Empty fields are kept: a doubled or trailing space adds an empty field, which makes
// read_journal's count check or number parse fail; "" gives one empty field.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// The line without its check, when the check holds.
bool checked(const std::string& line, std::string& text) {
    const std::size_t space = line.rfind(' ');
    // The text after the last space must be exactly 16 characters long; a line without a space is
    // rejected.
    if (space == std::string::npos || line.size() - space - 1 != 16) return false;
    text = line.substr(0, space);
    return check_of(text) == line.substr(space + 1);
}

bool is_journal_name(const std::string& name) {
    const std::size_t prefix = std::strlen(journal_prefix);
    const std::size_t suffix = std::strlen(journal_suffix);
    if (name.size() != prefix + journal_random + suffix) return false;
    if (name.compare(0, prefix, journal_prefix) != 0) return false;
    if (name.compare(prefix + journal_random, suffix, journal_suffix) != 0) return false;
    // The middle accepts the same 62 characters random_journal_name draws from, so every name made
    // here passes this test.
    for (std::size_t i = prefix; i < prefix + journal_random; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::string random_journal_name() {
    static const char* const chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    // The index runs from 0 to 61, giving 62^6 possible names.
    std::uniform_int_distribution<std::size_t> pick(0, std::strlen(chars) - 1);
    std::string name = journal_prefix;
    for (std::size_t i = 0; i < journal_random; ++i) name += chars[pick(source)];
    return name + journal_suffix;
}

// Writes all of `line` at `offset`: 0 or the errno (a short write: ENOSPC).
int write_at(int fd, const std::string& line, off_t offset) {
    std::size_t done = 0;
    while (done < line.size()) {
        if (const int fault = file_fault_now(file_call::write)) return fault;
        const ssize_t n = ::pwrite(fd, line.data() + done, line.size() - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string deletion_record::folder() const { return path_folder(path); }
std::string deletion_record::name() const { return path_file_name(path); }
// folder() ends in "/", so this is the aside name's full path in the file's own folder.
std::string deletion_record::aside_path() const { return folder() + aside_name; }

// One journal file this run holds (its own, or one taken over): open,
// locked, written at `size`.
struct deletion_journal::journal_file {
    std::string name;
    int fd = -1;
    // Bytes known to be written whole; the next line goes at this offset.
    off_t size = 0;
    // The offset just past the header line, which close_settled cuts the run's own file back to.
    off_t first_line = 0;
    uint64_t next_number = 1;
    // How many entries point at this file, whether in flight or left over.
    std::size_t open_records = 0;
    bool own = false;

    // Closing the descriptor also releases the flock.
    ~journal_file() {
        if (fd >= 0) ::close(fd);
    }

    // 0 or the errno; a line that could not be written whole is cut off
    // again, so that the next one starts where it began.
    int append(const std::string& line, bool sync) {
        int error = write_at(fd, line, size);
        if (error == 0 && sync) error = made(file_call::sync, [&] { return ::fdatasync(fd); });
        // size moves forward only on success, so a failed line is cut back to where it began.
        if (error != 0) {
            if (::ftruncate(fd, size) != 0) {
                // The cut-off line stays: its check fails, it is left out.
            }
            return error;
        }
        size += static_cast<off_t>(line.size());
        return 0;
    }
};

struct deletion_journal::entry {
    deletion_record record;
    // A raw pointer into files_; close_settled erases a file only once its last entry is gone.
    journal_file* file = nullptr;
    uint64_t number = 0;  // within its file
    // Set by begin; false for records left over, whether by leave() or from take_leftovers().
    bool in_flight = true;
};

std::string deletion_journal::folder_of(const std::string& data_folder) {
    return with_trailing_separator(data_folder) + "deletions/";
}

deletion_journal& deletion_journal::of(const std::string& folder) {
    static std::mutex journals_lock;
    static std::map<std::string, std::unique_ptr<deletion_journal>> journals;
    std::lock_guard<std::mutex> hold(journals_lock);
    // The key always has a trailing separator, so "x" and "x/" share one object; the unique_ptr
    // keeps its address fixed, and entries are never erased, so each object lives until static
    // destruction.
    std::unique_ptr<deletion_journal>& journal = journals[with_trailing_separator(folder)];
    if (!journal) journal = std::make_unique<deletion_journal>(with_trailing_separator(folder));
    return *journal;
}

deletion_journal::deletion_journal(std::string folder) : folder_(with_trailing_separator(folder)) {}

deletion_journal::~deletion_journal() {
    // A journal without open records says nothing: removed (the lock goes
    // with the file's closing).
    for (const auto& file : files_) {
        // A file that still has open records, in flight or left over, stays on disk for the next
        // start to read.
        if (file->open_records == 0) ::unlink((folder_ + file->name).c_str());
    }
}

int deletion_journal::own_file() {
    // Called from begin() under lock_; once the file is made, it is reused for the rest of the
    // run.
    if (own_ != nullptr) return 0;
    // Its data folder made too when missing (a run makes it at start).
    if (!create_folder(path_folder(without_trailing_separator(folder_)))) return errno != 0 ? errno : EIO;
    // An existing folder is accepted with whatever mode it already has.
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    int folder_fd = -1;
    // O_NOFOLLOW makes a journal folder that is a symlink fail to open; this descriptor serves the
    // openat and the fsync below.
    if (const int error = made(file_call::open, [&] {
            return folder_fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        })) {
        return error;
    }
    // If all 16 names collide, the result stays EEXIST.
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && own_ == nullptr; ++attempt) {
        const std::string name = random_journal_name();
        auto file = std::make_unique<journal_file>();
        file->name = name;
        file->own = true;
        // O_EXCL never reuses an existing name, including a journal left by another run.
        error = made(file_call::open, [&] {
            return file->fd =
                       ::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (error == EEXIST) continue;
        if (error != 0) break;
        // Locked before anything is in it; a start that took it first found
        // it empty and removed it (no link left): made anew.
        error = made(file_call::lock, [&] { return ::flock(file->fd, LOCK_EX | LOCK_NB); });
        struct stat st {};
        // A link count of 0 means a start's read_journal locked the empty file first and unlinked
        // it; the unique_ptr closes the descriptor, and the loop tries a new name.
        if (error == EWOULDBLOCK || (error == 0 && ::fstat(file->fd, &st) == 0 && st.st_nlink == 0)) {
            error = EEXIST;
            continue;
        }
        if (error == 0) error = file->append(with_check(header_text), true);
        // Syncing the folder makes the new directory entry survive a crash along with the synced
        // header.
        if (error == 0) error = made(file_call::sync, [&] { return ::fsync(folder_fd); });
        // own_ stays null, so the next begin() starts over with a new name.
        if (error != 0) {
            ::unlinkat(folder_fd, name.c_str(), 0);
            break;
        }
        // size now equals the header's length.
        file->first_line = file->size;
        own_ = file.get();
        files_.push_back(std::move(file));
    }
    ::close(folder_fd);
    return own_ != nullptr ? 0 : error;
}

int deletion_journal::begin(deletion_record& record) {
    std::lock_guard<std::mutex> hold(lock_);
    if (const int error = own_file()) return error;
    const uint64_t number = own_->next_number;
    // e.g. "A 3 2049 131 4096 5 /m/a .a1 <check>": the number counts within this file, while
    // record.id below is unique across the whole process.
    const std::string line =
        with_check("A " + std::to_string(number) + " " + std::to_string(record.device) + " " +
                   std::to_string(record.inode) + " " + std::to_string(record.size) + " " +
                   std::to_string(record.modified_ns) + " " + escaped(record.path) + " " + escaped(record.aside_name));
    // On failure, next_number does not move and nothing is registered.
    if (const int error = own_->append(line, true)) return error;
    ++own_->next_number;
    ++own_->open_records;
    record.id = next_id_++;
    entries_[record.id] = entry{record, own_, number, true};
    ++changes_;
    return 0;
}

void deletion_journal::end(uint64_t id) { finish(id, true); }

void deletion_journal::leave(uint64_t id) { finish(id, false); }

void deletion_journal::finish(uint64_t id, bool over) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = entries_.find(id);
    // An unknown or already ended id is ignored and does not count as a change.
    if (it == entries_.end()) return;
    ++changes_;
    if (!over) {
        // No line is written: the "A" line stays open in the file, so a later start still finds
        // this record.
        it->second.in_flight = false;
        return;
    }
    journal_file& file = *it->second.file;
    // Not synced: a record whose end is lost is found settled at the next
    // start (its aside file is gone or back under its name).
    if (file.append(with_check("E " + std::to_string(it->second.number)), false) != 0) {
        LOG_VERBOSE << "Could not write the end of a deletion into " << folder_ << file.name;
    }
    entries_.erase(it);
    // close_settled may destroy the file, so `file` is not used after this line.
    if (--file.open_records == 0) close_settled(file);
}

void deletion_journal::close_settled(journal_file& file) {
    if (file.own) {
        // Nothing to keep: back to the first line.
        if (::ftruncate(file.fd, file.first_line) == 0) file.size = file.first_line;
        return;
    }
    ::unlink((folder_ + file.name).c_str());
    // Erasing destroys the journal_file, which closes its descriptor and releases its lock; `file`
    // dangles after this.
    files_.erase(std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.get() == &file; }));
}

std::vector<deletion_record> deletion_journal::take_leftovers() {
    std::vector<deletion_record> out;
    std::lock_guard<std::mutex> hold(lock_);
    int folder_fd = -1;
    const int error = made(file_call::open, [&] {
        return folder_fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (error == ENOENT) return out;
    if (error != 0) {
        LOG_WARN << "Could not read the deletion journals in " << folder_ << ": " << std::strerror(error);
        return out;
    }
    std::vector<std::string> names;
    std::size_t others = 0;
    // Uses a duplicate so that closedir does not close folder_fd, which read_journal still needs.
    if (DIR* dir = ::fdopendir(::dup(folder_fd))) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // Skips the run's own file and those already in files_, so a second call does not read
            // held journals again.
            if (!is_journal_name(name) || (own_ != nullptr && name == own_->name)) continue;
            bool taken = false;
            for (const auto& file : files_) taken = taken || file->name == name;
            if (taken) continue;
            // The cap applies in readdir order, before sorting, so which journals are kept depends
            // on the listing order.
            if (names.size() < max_journals) {
                names.push_back(name);
            } else {
                ++others;
            }
        }
        ::closedir(dir);
    }
    if (others > 0) {
        LOG_WARN << "Read " << max_journals << " deletion journals of " << folder_ << "; " << others
                 << " more are left as they are";
    }
    // Sorting fixes the reading order, and with it the order of the ids given out.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) read_journal(folder_fd, name, out);
    ::close(folder_fd);
    if (!out.empty()) ++changes_;
    return out;
}

void deletion_journal::read_journal(int folder_fd, const std::string& name, std::vector<deletion_record>& out) {
    auto file = std::make_unique<journal_file>();
    file->name = name;
    const std::string path = folder_ + name;
    if (made(file_call::open, [&] {
            // O_NONBLOCK keeps the open of a FIFO that has a journal's name from blocking; the
            // S_ISREG test below then rejects it.
            return file->fd = ::openat(folder_fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        }) != 0) {
        return;
    }
    struct stat st {};
    // Each early return destroys `file`, which closes the descriptor and releases any lock.
    if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Held by a living run: its deletions are under way, not ours to settle.
    const int locked = made(file_call::lock, [&] { return ::flock(file->fd, LOCK_EX | LOCK_NB); });
    if (locked != 0) {
        // EWOULDBLOCK means a living run holds the file, so nothing is logged.
        if (locked != EWOULDBLOCK) LOG_WARN << "Could not lock " << path << ": " << std::strerror(locked);
        return;
    }
    // Settled and removed by another start since it was listed.
    struct stat named {};
    // Once locked, the file must still be linked under this name as the same inode; otherwise
    // another start has already settled it.
    if (::fstat(file->fd, &st) != 0 || st.st_nlink == 0 ||
        ::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino) {
        return;
    }
    std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(file->fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        // Stops on error or end of file and keeps whatever was read.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (static_cast<std::size_t>(st.st_size) > max_bytes) {
        LOG_WARN << "The deletion journal " << path << " is larger than " << max_bytes
                 << " bytes: the rest is left out";
    }

    // The first line says what the file is. Without a whole one the run
    // ended while making it: nothing was recorded in it.
    const std::size_t first_end = bytes.find('\n');
    std::string text;
    // e.g. a file of size 0 whose maker died before writing the header; if its maker is still
    // between openat and flock, own_file sees the link count fall to 0 and picks a new name.
    if (first_end == std::string::npos) {
        ::unlinkat(folder_fd, name.c_str(), 0);
        return;
    }
    if (!checked(bytes.substr(0, first_end), text) || text != header_text) {
        LOG_WARN << path << " is not a deletion journal (or its first line is damaged): it is left as it is";
        // Returning closes the file and releases the lock, and the file is not taken over.
        return;
    }
    file->first_line = static_cast<off_t>(first_end + 1);
    std::map<uint64_t, deletion_record> open;
    std::size_t left_out = 0;
    std::size_t start = first_end + 1;
    uint64_t last_number = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            // start stays at the beginning of the torn line, so the cut below removes its bytes.
            ++left_out;  // torn: the run ended while writing it
            break;
        }
        const std::string line = bytes.substr(start, end - start);
        start = end + 1;
        if (!checked(line, text)) {
            ++left_out;
            continue;
        }
        const std::vector<std::string> f = fields_of(text);
        uint64_t number = 0;
        // An "E" for a number that is not open changes nothing.
        if (f.size() == 2 && f[0] == "E" && read_unsigned(f[1], number)) {
            open.erase(number);
            continue;
        }
        deletion_record r;
        if (f.size() != 8 || f[0] != "A" || !read_unsigned(f[1], number) || !read_unsigned(f[2], r.device) ||
            !read_unsigned(f[3], r.inode) || !read_signed(f[4], r.size) || !read_signed(f[5], r.modified_ns) ||
            !pt::percent_unescape(f[6], r.path) || !pt::percent_unescape(f[7], r.aside_name) || !plain_path(r.path) ||
            !plain_name(r.aside_name) || open.count(number) != 0) {
            ++left_out;
            continue;
        }
        // Updated before the max_open check, so numbers of records left out are not reused either.
        // Example: A1, A2, E1 leaves {2} open and next_number 3.
        last_number = std::max(last_number, number);
        if (open.size() >= max_open) {
            ++left_out;
            continue;
        }
        open[number] = std::move(r);
    }
    if (left_out > 0) {
        LOG_WARN << "Left out " << left_out << " damaged or unreadable lines of the deletion journal " << path;
    }
    if (open.empty()) {
        ::unlinkat(folder_fd, name.c_str(), 0);
        return;
    }
    // Kept (and locked) until its records are settled; the ends of its
    // records follow its last whole line.
    file->size = static_cast<off_t>(start);
    // If the cut fails, new "E" lines go after all the existing bytes rather than over them.
    if (::ftruncate(file->fd, file->size) != 0) file->size = st.st_size;
    file->next_number = last_number + 1;
    file->open_records = open.size();
    for (auto& [number, record] : open) {
        record.id = next_id_++;
        out.push_back(record);
        // Entries taken over start out not in flight, so they count as leftovers.
        entries_[record.id] = entry{record, file.get(), number, false};
    }
    files_.push_back(std::move(file));
}

std::optional<deletion_record> deletion_journal::leftover_at(const std::string& aside_path) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [id, e] : entries_) {
        // Scans in id order and returns the first match.
        if (!e.in_flight && e.record.aside_path() == aside_path) return e.record;
    }
    return std::nullopt;
}

std::size_t deletion_journal::leftovers() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t n = 0;
    for (const auto& [id, e] : entries_) n += e.in_flight ? 0 : 1;
    return n;
}

deletion_journal::under_way deletion_journal::now() const {
    std::lock_guard<std::mutex> hold(lock_);
    // Taken under a single hold of lock_, so changes and both sets describe the same moment.
    under_way out;
    out.changes = changes_;
    for (const auto& [id, e] : entries_) {
        if (!e.in_flight) continue;
        out.paths.insert(e.record.path);
        out.asides.insert(e.record.aside_path());
    }
    return out;
}

uint64_t deletion_journal::changes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return changes_;
}

bool deletion_journal::being_deleted(const std::string& path) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [id, e] : entries_) {
        // Leftovers do not count as being deleted; only in-flight records do.
        if (e.in_flight && e.record.path == path) return true;
    }
    return false;
}
