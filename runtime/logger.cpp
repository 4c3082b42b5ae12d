#include "runtime/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "runtime/log_hook.h"

namespace {

const char* const level_tags[] = {"[DBG]", "[VER]", "[NFO]", "[WRN]", "[ERR]", "[FAT]"};

// The kernel id of the calling thread, asked once per thread.
pid_t thread_id() {
    static thread_local pid_t id = ::gettid();
    return id;
}

// Writes the stop banner when the process ends normally. The instance itself
// is never destroyed, so threads that still log during exit find a valid
// (closed) logger.
struct instance_closer {
    ~instance_closer() { logger::instance().close(); }
};

// Copies an existing log file to its ".bak" name before it is reopened; true
// when there was nothing to copy or the copy succeeded.
bool backup_copy(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return true;
    return std::filesystem::copy_file(path, path + ".bak", std::filesystem::copy_options::overwrite_existing, ec) &&
           !ec;
}

// The length of the well-formed UTF-8 character (RFC 3629: no overlong
// form, no surrogate, nothing above U+10FFFF) that starts at text[i], a
// byte of 0x80 or above; 0 when none starts there.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return length;
}

void append_hex(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

// Appends text with its control characters and malformed bytes escaped:
// "\n", "\r", "\t", else each byte as "\xNN": the C0 controls and DEL,
// the C1 controls U+0080-U+009F (0xC2 0x80-0x9F: a terminal may take
// U+009B for the start of a control sequence), and every byte that is no
// part of well-formed UTF-8 (a lone 0x9B, Latin-1 text, a cut character).
// So the log is always well-formed UTF-8 without a control character.
void append_escaped(std::string& out, std::string_view text) {
    std::size_t plain = 0;  // start of the run not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_length(text, i);
            const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
            if (length > 0 && !c1) {
                i += length;
                continue;
            }
            out.append(text.data() + plain, i - plain);
            const std::size_t escaped = c1 ? 2 : 1;
            for (std::size_t k = 0; k < escaped; ++k) append_hex(out, static_cast<unsigned char>(text[i + k]));
            i += escaped;
            plain = i;
            continue;
        }
        out.append(text.data() + plain, i - plain);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                append_hex(out, c);
                break;
        }
        ++i;
        plain = i;
    }
    out.append(text.data() + plain, text.size() - plain);
}

// The longest head of text of at most max bytes that ends on a UTF-8
// character boundary.
std::size_t utf8_cut(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Appends the pieces to the open file `fd` whole, or not at all: true when
// every byte went. A write the disk cuts short (a full disk takes what fits
// of a line and refuses the rest) is undone: a regular file is cut back to
// where it ended before, so the next line never continues a half line.
// Where that cannot be done (a pipe, a terminal) what went stays. errno
// says why on false.
bool append_whole(int fd, std::initializer_list<std::string_view> pieces) {
    iovec parts[4];
    int count = 0;
    std::size_t total = 0;
    for (std::string_view piece : pieces) {
        if (piece.empty() || count == 4) continue;
        parts[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
        total += piece.size();
    }
    std::size_t written = 0;
    iovec* next = parts;
    while (written < total) {
        const ssize_t n = ::writev(fd, next, count - static_cast<int>(next - parts));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            break;
        }
        written += static_cast<std::size_t>(n);
        // Past the pieces that went whole, into the one that went in part.
        for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
            if (left >= next->iov_len) {
                left -= next->iov_len;
                ++next;
            } else {
                next->iov_base = static_cast<char*>(next->iov_base) + left;
                next->iov_len -= left;
                left = 0;
            }
        }
    }
    if (written == total) return true;
    const int error = errno;
    struct stat st;
    if (written > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(written)) {
        const off_t start = st.st_size - static_cast<off_t>(written);
        // Shrinking takes no room, so it works on a full disk. A file not
        // opened for appending (a console redirected to a file) goes on
        // where the line began.
        if (::ftruncate(fd, start) == 0 && !(::fcntl(fd, F_GETFL) & O_APPEND)) ::lseek(fd, start, SEEK_SET);
    }
    errno = error;
    return false;
}

void append_cut_note(std::string& out, std::size_t more) {
    out += "[... ";
    out += std::to_string(more);
    out += " more bytes]";
}

}  // namespace

// ---- logger -------------------------------------------------------------------

logger::logger() = default;

logger::~logger() { close(); }

logger& logger::instance() {
    static logger* the_log = [] {
        // The runtime below the logger (fatal path, thread entry) logs through its hook.
        pt::set_log_hook([](int level, const char* text, bool forced) { log_text(level, text, forced); });
        return new logger;
    }();
    static instance_closer closer;
    return *the_log;
}

std::string logger::path() const {
    std::lock_guard<std::mutex> g(lock_);
    return path_;
}

void logger::write_locked(const std::string& text) {
    int out = -1;
    switch (output_.load(std::memory_order_relaxed)) {
        case output_console:
            // After what the program wrote to the console itself.
            std::fflush(stdout);
            out = STDOUT_FILENO;
            break;
        case output_file:
            out = fd_;
            break;
        default:
            break;
    }
    if (out < 0) return;
    // The line and its end go in one write, whole or not at all
    // (append_whole). A line the output refuses (a full disk) is dropped:
    // logging never fails or holds up its caller, and nothing is kept to
    // be written later. The lines dropped are counted, and the first line
    // that is written again is preceded, in the same write, by a note of
    // how many are missing there and why, so the log shows its gap.
    std::string note;
    if (unwritten_ > 0) {
        note = "*** " + std::to_string(unwritten_) + " line" + (unwritten_ == 1 ? "" : "s") +
               " could not be written here: " + std::strerror(unwritten_error_) + " ***\n";
    }
    if (!append_whole(out, {note, text, "\n"})) {
        if (unwritten_++ == 0) unwritten_error_ = errno;
        return;
    }
    unwritten_ = 0;
    if (out == fd_) {
        file_bytes_ += static_cast<int64_t>(note.size() + text.size()) + 1;
        const int64_t cap = max_file_bytes_.load(std::memory_order_relaxed);
        if (cap > 0 && file_bytes_ > cap) rotate_locked();
    }
}

int logger::open_file(const std::string& path) {
    // Appending: a line is added at the file's end also when someone cut
    // the file meanwhile, and a line cut short is cut off again from there.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
}

void logger::rotate_locked() {
    ::close(fd_);
    fd_ = -1;
    const std::string backup = path_ + ".bak";
    // Moved whole; when that is impossible the file starts again anyway:
    // the cap matters more than the oldest lines.
    const bool kept = std::rename(path_.c_str(), backup.c_str()) == 0;
    fd_ = open_file(path_);
    file_bytes_ = 0;
    if (fd_ < 0) {
        output_ = output_none;
        return;
    }
    write_locked("*** Log continued at " + log_timestamp() + "; earlier lines " +
                 (kept ? "are in " + backup : std::string("were dropped")) + " ***");
}

void logger::write(const std::string& line) {
    std::lock_guard<std::mutex> g(lock_);
    write_locked(line);
}

bool logger::open(const std::string& path, int level, bool backup) {
    return open_with_banner(path, level, backup, log_timestamp());
}

bool logger::open_with_banner(const std::string& path, int level, bool backup, const std::string& banner) {
    std::string backup_failed;
    {
        std::lock_guard<std::mutex> g(lock_);
        close_locked();
        min_level_ = level;
        path_ = path;
        if (!banner.empty()) banner_ = banner;
        if (path == "stdout") {
            output_ = output_console;
        } else {
            if (backup && !backup_copy(path)) backup_failed = path + ".bak";
            const int fd = open_file(path);
            if (fd < 0) return false;
            fd_ = fd;
            file_bytes_ = 0;
            output_ = output_file;
        }
        write_locked("*** Application Started at " + banner_ + " ***");
    }
    if (!backup_failed.empty()) {
        log_line(*this, log_warn, __FILE__, __LINE__, true) << "Could not copy the previous log to " << backup_failed;
    }
    return true;
}

void logger::close_locked() {
    if (output_ == output_none) return;
    if (output_ == output_console || fd_ >= 0) {
        write_locked("*** Application Stopped at " + log_timestamp() + " ***");
        write_locked("");
    }
    if (fd_ >= 0) {
        ::close(fd_);  // errors while closing are ignored
        fd_ = -1;
    }
    unwritten_ = 0;  // a new output starts without a gap
    // Lines for a closed file are dropped: build none. The console stays.
    if (output_ == output_file) output_ = output_none;
}

void logger::close() {
    std::lock_guard<std::mutex> g(lock_);
    close_locked();
}

void logger::set_level(int level) {
    int old = min_level_.load();
    if (level == old) return;
    log_line(*this, old, __FILE__, __LINE__, true) << "Log level changed to " << level;
    min_level_ = level;
}

// ---- time stamp -----------------------------------------------------------------

std::string log_timestamp() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm tm;
    if (::localtime_r(&secs, &tm) == nullptr) return std::string();
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof(buf) - n, ".%03ld", static_cast<long>(ts.tv_nsec / 1000000));
    return buf;
}

// ---- log_line -------------------------------------------------------------------

log_line::log_line(int level, const char* file, int line, bool force) : logger_(logger::instance()) {
    if (logger_.accepts(level, force)) start(level, file, line);
}

log_line::log_line(logger& target, int level, const char* file, int line, bool force) : logger_(target) {
    if (logger_.accepts(level, force)) start(level, file, line);
}

void log_line::start(int level, const char* file, int line) {
    try {
        auto buffer = std::make_unique<std::string>();
        buffer->reserve(128);
        char prefix[64];
        int n =
            std::snprintf(prefix, sizeof(prefix), "[%s][%05d]", log_timestamp().c_str(), static_cast<int>(thread_id()));
        buffer->append(prefix, static_cast<std::size_t>(n > 0 ? n : 0));
        if (level >= log_debug && level <= log_fatal) buffer->append(level_tags[level]);
        buffer->push_back(' ');
        prefix_size_ = buffer->size();
        if (file != nullptr) {
            const char* slash = std::strrchr(file, '/');
            suffix_ = " (";
            suffix_ += slash ? slash + 1 : file;
            suffix_ += ':';
            suffix_ += std::to_string(line);
            suffix_ += ')';
        }
        buffer_ = std::move(buffer);
    } catch (...) {
        buffer_.reset();  // a statement that cannot be built is dropped
    }
}

log_line::~log_line() {
    if (!buffer_) return;
    try {
        if (dropped_ > 0) append_cut_note(*buffer_, dropped_);
        buffer_->append(suffix_);
        logger_.write(*buffer_);
    } catch (...) {
        // logging never throws to its caller
    }
}

void log_line::append_text(std::string_view text) {
    try {
        if (uncut_) {
            append_escaped(*buffer_, text);
            return;
        }
        const std::size_t used = buffer_->size() - prefix_size_;
        const std::size_t message_max = logger_.max_message_bytes();
        const std::size_t room = dropped_ == 0 && used < message_max ? message_max - used : 0;
        const std::size_t piece_max = logger_.max_piece_bytes();
        const std::size_t keep = utf8_cut(text, std::min(piece_max, room));
        append_escaped(*buffer_, text.substr(0, keep));
        if (keep == text.size()) return;
        if (piece_max < room) {
            append_cut_note(*buffer_, text.size() - keep);
        } else {
            dropped_ += text.size() - keep;  // the message is full: noted once at its end
        }
    } catch (...) {
        buffer_.reset();
    }
}

log_line& log_line::operator<<(const char* text) {
    if (buffer_) append_text(text ? std::string_view(text) : std::string_view("(null)"));
    return *this;
}

log_line& log_line::operator<<(const std::string& text) { return *this << std::string_view(text); }

log_line& log_line::operator<<(std::string_view text) {
    if (buffer_) append_text(text);
    return *this;
}

log_line& log_line::operator<<(char c) {
    if (buffer_) append_text(std::string_view(&c, 1));
    return *this;
}

log_line& log_line::operator<<(double d) {
    if (buffer_) {
        char buf[32];
        int n = std::snprintf(buf, sizeof(buf), "%g", d);
        *this << std::string_view(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    return *this;
}

void log_line::append_signed(long long n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof(buf), n);
    *this << std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

void log_line::append_unsigned(unsigned long long n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof(buf), n);
    *this << std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

// ---- hook for the runtime ---------------------------------------------------------

void log_text(int level, const char* text, bool forced, const char* file, int line) {
    log_line(level, file, line, forced) << text;
}
