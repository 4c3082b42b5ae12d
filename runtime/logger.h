#pragma once
// The process-wide log.
//
// Writing a line
// --------------
//   LOG_INFO << "Crawling " << path << " (" << count << " files)";
//   LOG_ERROR << "SQLite error " << code << ": " << message;
//   LOG_FORCED(log_info) << "Log level changed";   // written whatever the level
//
// Each macro makes one log_line statement; the line is written, whole, when
// the statement ends (at the ";"). The macros are
//   LOG_DEBUG, LOG_VERBOSE, LOG_INFO, LOG_WARN, LOG_ERROR, LOG_FATAL
// and LOG_FORCED(level). Below the configured level (or with no log open) a
// statement allocates nothing and every "<<" is a test and a return, so it is
// cheap to leave debug lines in hot paths, but arguments are still evaluated:
// don't compute expensive texts just for a debug line.
// "<<" takes texts (const char*, std::string, std::string_view), single
// chars, integers of any width, floating point numbers and bools (1/0).
// Never log secrets (passwords, API keys, Authorization values).
//
// A written line looks like
//   [2024-03-05 07:08:09.045][04412][NFO] Crawling /music (logger.cpp:123)
// local time with milliseconds, the kernel thread id (gettid) padded to five
// digits, the level tag, the message and the source file name and line.
// Lines end in "\n" and are written one by one, each in one write; a line
// reaches the output whole, never mixed with another thread's, or not at
// all: a line the disk refuses (full) is dropped, never written in part
// (what a full disk took of it is cut off again), and the next line that
// is written is preceded by "*** <n> lines could not be written here:
// <reason> ***".
//
// Outside text: whatever a line holds (a URL, an ObjectID, a header from the
// network) is written safely, so no caller has to remember it:
//   - control characters are written escaped: "\n", "\r", "\t", else each
//     byte as "\xNN" (C0 and DEL; C1, U+0080-U+009F, as its two bytes);
//     so is every byte that is no part of well-formed UTF-8 (a lone 0x9B,
//     Latin-1 text): a line can never be split or forged by its text, nor
//     steer the terminal that shows it, and the log is always UTF-8;
//   - each text piece ("<<" of a string) is cut to max_piece_bytes (at a
//     UTF-8 character boundary) and a line's message to max_message_bytes,
//     noting "[... <n> more bytes]" where it was cut. A statement that must
//     show a long text whole (the DIDL debug log) asks for it with uncut().
//
// Opening: logger::instance().open(path, level, backup). "stdout" selects the
// console. With backup, an existing file is first copied to path + ".bak".
// The file starts with "*** Application Started at <time> ***"; close (and a
// reopen on another path) ends it with "*** Application Stopped at <time> ***"
// and an empty line. A log file never grows past max_file_bytes: when a line
// takes it beyond, the file is moved to path + ".bak" (replacing the older
// one, as a start-up does) and a new file begins with
// "*** Log continued at <time>; earlier lines are in <path>.bak ***". The instance is never destroyed; at exit it
// writes the stop banner, and lines logged after that are dropped.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

enum log_level : int {
    log_debug = 0,
    log_verbose = 1,
    log_info = 2,
    log_warn = 3,
    log_error = 4,
    log_fatal = 5,
};

// A sink for finished lines.
class ilogger {
public:
    virtual void write(const std::string& line) = 0;
    virtual ~ilogger() = default;
};

class logger : public ilogger {
public:
    static constexpr std::size_t default_max_piece_bytes = 1024;
    static constexpr std::size_t default_max_message_bytes = 8192;
    static constexpr int64_t default_max_file_bytes = 64LL * 1024 * 1024;

    logger();
    ~logger() override;
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    // The process-wide log.
    static logger& instance();

    // Writes one finished line, "\n" and a flush, when an output is open.
    void write(const std::string& line) override;
    // open_with_banner with the current time as the banner.
    bool open(const std::string& path, int level, bool backup);
    // Closes the current output, then opens `path` ("stdout": the console)
    // and writes the start banner. An empty banner keeps the previous one, so
    // a reopened log repeats the time of the first start. False when the file
    // cannot be opened: the console stays selected when it was, a file
    // output stays closed.
    bool open_with_banner(const std::string& path, int level, bool backup, const std::string& banner);
    // Writes the stop banner and an empty line, closes the file. The console,
    // when selected, stays selected; lines for a closed file are dropped.
    void close();
    // A new minimum level; a change is logged, forced, at the old level.
    void set_level(int level);

    // The caps above (tests use small ones). A file cap of 0 or less: none.
    void set_max_file_bytes(int64_t bytes) { max_file_bytes_.store(bytes); }
    void set_max_piece_bytes(std::size_t bytes) { max_piece_bytes_.store(bytes); }
    void set_max_message_bytes(std::size_t bytes) { max_message_bytes_.store(bytes); }
    std::size_t max_piece_bytes() const { return max_piece_bytes_.load(std::memory_order_relaxed); }
    std::size_t max_message_bytes() const { return max_message_bytes_.load(std::memory_order_relaxed); }

    int level() const { return min_level_.load(std::memory_order_relaxed); }
    std::string path() const;
    // Whether a statement of this level (or forced) is to be built at all.
    bool accepts(int level, bool force) const {
        return output_.load(std::memory_order_relaxed) != output_none && (force || level >= this->level());
    }

private:
    enum output_kind : int { output_none, output_console, output_file };

    void close_locked();
    void write_locked(const std::string& text);
    // The log file opened for appending, emptied; -1 on failure.
    static int open_file(const std::string& path);
    // Moves a full log file to ".bak" and starts a new one.
    void rotate_locked();

    mutable std::mutex lock_;
    std::atomic<int> min_level_{log_debug};
    std::atomic<int> output_{output_none};
    std::string path_;
    std::string banner_;
    int fd_ = -1;              // the log file
    int64_t file_bytes_ = 0;   // written to the current file
    int64_t unwritten_ = 0;    // lines dropped since the last one written
    int unwritten_error_ = 0;  // why the first of them was
    std::atomic<int64_t> max_file_bytes_{default_max_file_bytes};
    std::atomic<std::size_t> max_piece_bytes_{default_max_piece_bytes};
    std::atomic<std::size_t> max_message_bytes_{default_max_message_bytes};
};

// "%Y-%m-%d %H:%M:%S.mmm" of the current local time.
std::string log_timestamp();

// One log statement; the line is written when it is destroyed. Prefer the
// LOG_* macros.
class log_line {
public:
    // file: the source path (only its last component is written); null for no
    // source position at all.
    log_line(int level, const char* file, int line, bool force = false);
    log_line(logger& target, int level, const char* file, int line, bool force = false);
    virtual ~log_line();
    log_line(const log_line&) = delete;
    log_line& operator=(const log_line&) = delete;

    // Whether this statement will be written.
    bool live() const { return buffer_ != nullptr; }
    // Text pieces of this statement are not cut (control bytes are still
    // escaped): for a debug line that must show a long text whole.
    log_line& uncut() {
        uncut_ = true;
        return *this;
    }

    log_line& operator<<(const char* text);
    log_line& operator<<(const std::string& text);
    log_line& operator<<(std::string_view text);
    log_line& operator<<(char c);
    log_line& operator<<(bool b) { return *this << (b ? '1' : '0'); }
    log_line& operator<<(double d);
    template <class T, std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, char>::value &&
                                            !std::is_same<T, bool>::value,
                                        int> = 0>
    log_line& operator<<(T n) {
        if (buffer_) {
            if (std::is_signed<T>::value) {
                append_signed(static_cast<long long>(n));
            } else {
                append_unsigned(static_cast<unsigned long long>(n));
            }
        }
        return *this;
    }

private:
    void start(int level, const char* file, int line);
    void append_signed(long long n);
    void append_unsigned(unsigned long long n);
    // Appends outside text: escaped, cut (see the logger).
    void append_text(std::string_view text);

    logger& logger_;
    std::string suffix_;
    std::size_t prefix_size_ = 0;
    std::size_t dropped_ = 0;  // bytes left out beyond the message cap
    bool uncut_ = false;
    std::unique_ptr<std::string> buffer_;  // null: not written
};

// One whole line for callers without a statement (the runtime's fatal path
// and thread entry hook). file may be null: then the line has no source
// position.
void log_text(int level, const char* text, bool forced, const char* file = nullptr, int line = 0);

#define LOG_AT(level) log_line((level), __FILE__, __LINE__, false)
#define LOG_FORCED(level) log_line((level), __FILE__, __LINE__, true)
#define LOG_DEBUG LOG_AT(log_debug)
#define LOG_VERBOSE LOG_AT(log_verbose)
#define LOG_INFO LOG_AT(log_info)
#define LOG_WARN LOG_AT(log_warn)
#define LOG_ERROR LOG_AT(log_error)
#define LOG_FATAL LOG_AT(log_fatal)
