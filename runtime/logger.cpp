#include "runtime/logger.h"

#include <unistd.h>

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
        buffer_->append(suffix_);
        logger_.write(*buffer_);
    } catch (...) {
        // logging never throws to its caller
    }
}

log_line& log_line::operator<<(const char* text) {
    if (buffer_) {
        try {
            buffer_->append(text ? text : "(null)");
        } catch (...) {
            buffer_.reset();
        }
    }
    return *this;
}

log_line& log_line::operator<<(const std::string& text) { return *this << std::string_view(text); }

log_line& log_line::operator<<(std::string_view text) {
    if (buffer_) {
        try {
            buffer_->append(text);
        } catch (...) {
            buffer_.reset();
        }
    }
    return *this;
}

log_line& log_line::operator<<(char c) {
    if (buffer_) {
        try {
            buffer_->push_back(c);
        } catch (...) {
            buffer_.reset();
        }
    }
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
