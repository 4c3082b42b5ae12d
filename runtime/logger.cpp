#include "runtime/logger.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>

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

// Appends text with its control bytes escaped.
void append_escaped(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F) continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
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
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0xF];
                break;
        }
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
    std::FILE* out = nullptr;
    switch (output_.load(std::memory_order_relaxed)) {
        case output_console:
            out = stdout;
            break;
        case output_file:
            out = file_;
            break;
        default:
            break;
    }
    if (out == nullptr) return;
    // A failed write is ignored: logging never fails its caller.
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    if (out == file_) {
        file_bytes_ += static_cast<int64_t>(text.size()) + 1;
        const int64_t cap = max_file_bytes_.load(std::memory_order_relaxed);
        if (cap > 0 && file_bytes_ > cap) rotate_locked();
    }
}

void logger::rotate_locked() {
    std::fclose(file_);
    file_ = nullptr;
    const std::string backup = path_ + ".bak";
    // Moved whole; when that is impossible the file starts again anyway:
    // the cap matters more than the oldest lines.
    const bool kept = std::rename(path_.c_str(), backup.c_str()) == 0;
    file_ = std::fopen(path_.c_str(), "we");
    file_bytes_ = 0;
    if (file_ == nullptr) {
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
            std::FILE* f = std::fopen(path.c_str(), "we");
            if (f == nullptr) return false;
            file_ = f;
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
    if (output_ == output_console || file_ != nullptr) {
        write_locked("*** Application Stopped at " + log_timestamp() + " ***");
        write_locked("");
    }
    if (file_ != nullptr) {
        std::fclose(file_);  // errors while closing are ignored
        file_ = nullptr;
    }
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
