/*
 * Writes a ZIP archive in one pass to a file, a duplicated descriptor or a memory block. One
 * create_* call picks the output and must come before any add. For each entry, add_* builds a
 * source, and add opens it, writes a provisional local header and streams the data through a
 * reader that counts the CRC, either copying it stored or passing it to zip_deflate. It then
 * rewrites the header in place on seekable output or appends a data descriptor, and keeps the
 * entry in entries_. end_archive turns entries_ into the central directory and end records, close
 * or get_memory call it, and release frees the output; all writing shares position_ and the sticky
 * error_.
 */
#include "utils/zip_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "utils/deflate_compressor.h"

namespace {

// Record signatures; bytes::u32 writes them little-endian, so each record starts with the bytes
// named in the record list of zip_writer.h.
constexpr std::uint32_t sig_local = 0x04034b50;
constexpr std::uint32_t sig_descriptor = 0x08074b50;
constexpr std::uint32_t sig_central = 0x02014b50;
constexpr std::uint32_t sig_end = 0x06054b50;
constexpr std::uint32_t sig_end64 = 0x06064b50;
constexpr std::uint32_t sig_locator64 = 0x07064b50;
constexpr std::uint16_t tag_unix_time = 0x5455;
constexpr std::uint16_t tag_zip64 = 0x0001;
// The central header raises 20 to 45 by itself whenever it carries 64-bit fields.
constexpr std::uint16_t version_plain = 20;
constexpr std::uint16_t version_zip64 = 45;
// All ones marks a 32-bit field whose real value sits in a ZIP64 extra field.
constexpr std::uint32_t max32 = 0xFFFFFFFFu;
constexpr std::uint16_t flag_descriptor = 8;
constexpr std::uint16_t flag_utf8 = 0x800;
// Entries expected this large (or of unknown size) get 64-bit sizes in
// their local header: deflated data may outgrow its source by a little.
constexpr std::uint64_t zip64_threshold = 0xFF000000u;
// Stored entries are copied through a buffer of this many bytes per read.
constexpr std::size_t copy_chunk = 16384;

// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320), eight bytes
// per step.
struct crc_tables {
    std::uint32_t t[8][256];
    // t[0][n] is the CRC step of the single byte n. t[k][n] is t[k-1][n] pushed through one more
    // zero byte, so t[k] gives a byte's effect when k more bytes follow it in the same eight-byte
    // step.
    crc_tables() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (std::uint32_t n = 0; n < 256; ++n) {
            for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xff];
        }
    }
};

// `crc` is the running register (start with 0xFFFFFFFF, complement at the end).
std::uint32_t crc_update(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    static const crc_tables tables;
    const auto& t = tables.t;
    while (n >= 8) {
        // The eight bytes are read as two little-endian words, so the result does not depend on
        // host byte order; the register is folded into the first word.
        const std::uint32_t lo = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                        std::uint32_t(p[3]) << 24);
        const std::uint32_t hi =
            std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 | std::uint32_t(p[6]) << 16 | std::uint32_t(p[7]) << 24;
        // Byte 0 has seven bytes after it and uses t[7], and byte 7 uses t[0]; the XOR of the
        // eight lookups equals eight single-byte steps.
        crc = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^ t[3][hi & 0xff] ^
              t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc;
}

// Appends values in little-endian order: u32(0x12345678) pushes 78 56 34 12. text adds a name's
// bytes without a terminating zero.
struct bytes {
    std::vector<std::uint8_t> v;
    void u8(unsigned x) { v.push_back(std::uint8_t(x)); }
    void u16(unsigned x) {
        u8(x & 0xff);
        u8((x >> 8) & 0xff);
    }
    void u32(std::uint32_t x) {
        u16(x & 0xffff);
        u16(x >> 16);
    }
    void u64(std::uint64_t x) {
        u32(std::uint32_t(x));
        u32(std::uint32_t(x >> 32));
    }
    void text(const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }
};

// Fits a time into the 32-bit UT field without wrapping: a negative time becomes 0, and anything
// past INT32_MAX becomes INT32_MAX.
std::uint32_t clamp_unix_time(std::int64_t t) {
    if (t < 0) return 0;
    if (t > INT32_MAX) return INT32_MAX;
    return std::uint32_t(t);
}

// MS-DOS time (low 16 bits) and date (high 16 bits) of a time, in local time.
void dos_date_time(std::time_t t, std::uint16_t& dos_time, std::uint16_t& dos_date) {
    std::tm lt{};
    // A time that localtime_r cannot convert gives a zeroed tm, whose year 1900 falls into the
    // earliest-date case below.
    if (localtime_r(&t, &lt) == nullptr) lt = std::tm{};
    int year = lt.tm_year + 1900;
    // The DOS year field counts from 1980, so earlier times get its first value: year field 0,
    // month 1, day 1, time 0.
    if (year < 1980) {
        dos_date = (0 << 9) | (1 << 5) | 1;
        dos_time = 0;
        return;
    }
    // The 7-bit year field ends at 1980 + 127. Later times get its last day and 23:59:58, because
    // seconds are stored halved (29 × 2).
    if (year > 2107) {
        dos_date = std::uint16_t((127 << 9) | (12 << 5) | 31);
        dos_time = std::uint16_t((23 << 11) | (59 << 5) | 29);
        return;
    }
    // A leap second 60 is held to 59 so that the halved seconds fit in 5 bits.
    const int sec = lt.tm_sec > 59 ? 59 : lt.tm_sec;
    dos_date = std::uint16_t(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    // Example: 13:45:27 gives (13 << 11) | (45 << 5) | 13 = 28077; the odd second is lost.
    dos_time = std::uint16_t((lt.tm_hour << 11) | (lt.tm_min << 5) | (sec / 2));
}

bool ends_with_stored_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    // The extension runs from the last dot to the end, lowered in ASCII only. "Photo.ZIP" gives
    // ".zip" and "a.tar.gz" gives ".gz"; a name without a dot never matches.
    std::string ext = name.substr(dot);
    for (auto& c : ext) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    static const char* const stored[] = {".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
    for (const char* s : stored) {
        if (ext == s) return true;
    }
    return false;
}

// True for a name with bytes above 0x7F that form valid UTF-8.
bool is_non_ascii_utf8(const std::string& s) {
    bool non_ascii = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = std::uint8_t(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        non_ascii = true;
        int extra;
        std::uint32_t cp;
        // Lead bytes 0xC0, 0xC1 and 0xF5 upward are refused at once, as are stray continuation
        // bytes 0x80..0xBF.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the name is invalid.
        if (i + std::size_t(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = std::uint8_t(s[i + std::size_t(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong three- and four-byte forms, code points past 0x10FFFF and UTF-16 surrogates are
        // invalid. Example: C3 A9 decodes to (3 << 6) | 0x29 = 0xE9 and passes.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += std::size_t(extra) + 1;
    }
    // A pure ASCII name gives false, so flag 0x800 is set only for names with non-ASCII text.
    return non_ascii;
}

// Writes at the descriptor's current offset, retrying after EINTR and continuing after partial
// writes. written grows by each part, so position_ counts what reached the output even when a
// later part fails. A return of 0 counts as failure so the loop cannot spin.
bool write_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t& written) {
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= std::size_t(r);
        written += std::uint64_t(r);
    }
    return true;
}

// Like write_all but at an explicit offset. pwrite leaves the descriptor's file offset alone, so
// later appending writes continue after the last byte written.
bool pwrite_all(int fd, const std::uint8_t* p, std::size_t n, off_t offset) {
    while (n > 0) {
        const ssize_t r = ::pwrite(fd, p, n, offset);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= std::size_t(r);
        offset += r;
    }
    return true;
}

}  // namespace

// One source of entry data and the facts the headers need of it.
struct zip_writer::source {
    enum class kind { file, handle, memory, folder };
    kind k = kind::folder;
    std::string path;
    int fd = -1;
    bool owned = false;  // the writer opened fd and closes it
    bool disk = false;   // a regular file: read with pread from offset 0
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;  // handle: expected size; memory: its size
    // For a disk source, offset is the next byte to pread. For memory it indexes data. For other
    // descriptors it only counts bytes read.
    std::uint64_t offset = 0;
    // known and expected feed the provisional local header: whether the size is known before
    // reading, and what that size is.
    bool known = false;
    std::uint64_t expected = 0;
    // Set by read on a failed read; add turns it into zip_err_read after the entry's data is
    // written.
    bool read_error = false;
    std::time_t mtime = 0, atime = 0, btime = 0;
    std::uint32_t external_attributes = 0;

    // Closes fd only when owned, so a descriptor passed to add_handle stays open for its caller.
    ~source() { close(); }

    void close() {
        if (owned && fd >= 0) ::close(fd);
        fd = -1;
        owned = false;
    }

    void take_file_facts(const struct stat& st) {
        disk = true;
        known = true;
        expected = std::uint64_t(st.st_size);
        mtime = st.st_mtime;
        atime = st.st_atime;
        // btime keeps the modification time when statx gives no birth time.
        btime = st.st_mtime;
        struct statx sx {};
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
            btime = std::time_t(sx.stx_btime.tv_sec);
        }
        // Example: owner read-write without execute gives mode 0x8180 and attributes 0x81800020. A
        // read-only executable gives 0x8140 and 0x81400021.
        const bool read_only = (st.st_mode & S_IWUSR) == 0;
        std::uint32_t mode = 0x8000 | 0x100;
        if (!read_only) mode |= 0x80;
        if (st.st_mode & S_IXUSR) mode |= 0x40;
        external_attributes = (mode << 16) | 0x20 | (read_only ? 0x01 : 0);
    }

    void take_current_time(std::uint32_t attributes) {
        mtime = atime = btime = std::time(nullptr);
        external_attributes = attributes;
    }

    zip_result open() {
        switch (k) {
            case kind::file: {
                // O_NONBLOCK keeps open from waiting on a FIFO with no writer, which fstat then
                // refuses; reads of regular files are unaffected.
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
                if (fd < 0) return zip_err_create;
                owned = true;
                struct stat st {};
                // Only regular files: a folder has no data and a FIFO or a
                // device could block or never end.
                if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                    close();
                    return zip_err_create;
                }
                take_file_facts(st);
                return zip_ok;
            }
            case kind::handle: {
                struct stat st {};
                if (fd < 0 || ::fstat(fd, &st) != 0) return zip_err_create;
                if (S_ISREG(st.st_mode)) {
                    take_file_facts(st);
                } else {
                    // A descriptor that is not a regular file has no size from fstat. A length of
                    // 0 therefore means unknown, which forces ZIP64 sizes in add.
                    known = length != 0;
                    expected = length;
                    take_current_time(0x80000000u);
                }
                return zip_ok;
            }
            case kind::memory:
                known = true;
                expected = length;
                take_current_time(0x80000000u);
                return zip_ok;
            case kind::folder:
                known = true;
                expected = 0;
                take_current_time(0x41C00010u);
                return zip_ok;
        }
        return zip_err_arguments;
    }

    // Up to n bytes; 0 at the end or after a read error (read_error is set).
    long read(std::uint8_t* place, std::size_t n) {
        switch (k) {
            case kind::memory: {
                // offset never passes length, so left is 0 at the end and read returns 0.
                const std::uint64_t left = length - offset;
                const std::size_t take = std::size_t(std::min<std::uint64_t>(n, left));
                std::memcpy(place, data + offset, take);
                offset += take;
                return long(take);
            }
            case kind::folder:
                return 0;
            case kind::file:
            case kind::handle:
                for (;;) {
                    // pread at the source's own offset leaves the caller's descriptor offset
                    // untouched. read on a pipe consumes the data and advances it.
                    const ssize_t r = disk ? ::pread(fd, place, n, off_t(offset)) : ::read(fd, place, n);
                    if (r < 0 && errno == EINTR) continue;
                    if (r < 0) {
                        read_error = true;
                        return 0;
                    }
                    offset += std::uint64_t(r);
                    return long(r);
                }
        }
        return 0;
    }
};

zip_writer::zip_writer() = default;

zip_writer::~zip_writer() { release(); }

zip_result zip_writer::begin() {
    // Local times of the entries follow the current time-zone settings.
    tzset();
    return zip_ok;
}

zip_result zip_writer::create_file(const std::string& path) {
    // A writer takes one output; a second create call is refused without touching the first.
    if (kind_ != output_kind::none) return zip_err_arguments;
    if (path.empty()) return zip_err_create;
    begin();
    // A new file beside the target, with the permissions a new file gets
    // (0666 less the umask), renamed over the target when the archive is
    // complete.
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        std::uint8_t r[6];
        // The suffix is twelve hex digits of random bytes. When getrandom gives fewer than six
        // bytes, bytes derived from the time, process id and attempt number are used.
        if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) {
            const auto t = std::uint64_t(std::time(nullptr)) ^ (std::uint64_t(getpid()) << 20) ^ std::uint64_t(attempt);
            std::memcpy(r, &t, sizeof r);
        }
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".part-%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
        temp_path_ = path + suffix;
        // O_EXCL never opens an existing file. A name already taken (EEXIST) is retried with a new
        // suffix up to 16 times; any other error stops at once.
        fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temp_path_.clear();
        return zip_err_create;
    }
    target_path_ = path;
    kind_ = output_kind::file;
    can_seek_ = true;
    // The archive starts the new file, and target_path_ is kept for the rename in close.
    start_offset_ = 0;
    return zip_ok;
}

zip_result zip_writer::create_handle(int fd) {
    if (kind_ != output_kind::none) return zip_err_arguments;
    begin();
    // The duplicate has close-on-exec and is closed by release, leaving fd open. Both share one
    // file offset, so the caller's offset moves as the archive is written.
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return zip_err_duplicate;
    kind_ = output_kind::handle;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        // A regular file counts as seekable, and the archive begins at its current offset; every
        // recorded offset adds start_offset_. A pipe stays unseekable at offset 0, so its entries
        // end with data descriptors.
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at >= 0) {
            can_seek_ = true;
            start_offset_ = std::uint64_t(at);
        }
    }
    return zip_ok;
}

zip_result zip_writer::create_memory(void* block, std::uint64_t size) {
    if (kind_ != output_kind::none) return zip_err_arguments;
    // A 0-byte block could hold nothing, since write always keeps one byte free.
    if (size == 0) return zip_err_memory_size;
    begin();
    if (block == nullptr) {
        // An anonymous private mapping comes zero-filled. memory_mapped_ makes release unmap it
        // with the same size.
        void* p = ::mmap(nullptr, std::size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return zip_err_memory;
        block = p;
        memory_mapped_ = true;
    }
    memory_ = static_cast<std::uint8_t*>(block);
    memory_size_ = size;
    kind_ = output_kind::memory;
    can_seek_ = true;
    return zip_ok;
}

bool zip_writer::write(const void* data, std::size_t n) {
    if (error_ != zip_ok) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    switch (kind_) {
        case output_kind::memory:
            // Bytes go in only while they stay below the block's end.
            if (position_ + n >= memory_size_) {
                // Example: a 100-byte block holding 90 bytes takes 9 more but refuses 10, so at
                // most 99 bytes are archive. The failure is sticky, and every later write and add
                // fails.
                error_ = zip_err_memory_size;
                return false;
            }
            std::memcpy(memory_ + position_, p, n);
            position_ += n;
            return true;
        case output_kind::file:
        case output_kind::handle:
            // A failed write to a descriptor fails only this call.
            return write_all(fd_, p, n, position_);
        case output_kind::none:
            break;
    }
    // Writing before any create call sets a sticky zip_err_not_initialised.
    error_ = zip_err_not_initialised;
    return false;
}

bool zip_writer::write_at(std::uint64_t position, const void* data, std::size_t n) {
    if (error_ != zip_ok) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (!can_seek_) {
        error_ = zip_err_seek;
        return false;
    }
    if (kind_ == output_kind::memory) {
        // Only bytes already written may be rewritten: the range must end at or before position_.
        if (position >= memory_size_ || position + n > position_) {
            error_ = zip_err_memory_size;
            return false;
        }
        std::memcpy(memory_ + position, p, n);
        return true;
    }
    // Positions are relative to the archive start; start_offset_ turns them into offsets in the
    // descriptor.
    return pwrite_all(fd_, p, n, off_t(start_offset_ + position));
}

std::vector<std::uint8_t> zip_writer::local_header(const zip_entry& e) const {
    bytes b;
    b.u32(sig_local);
    b.u16(e.version_needed);
    b.u16(e.flags);
    b.u16(e.method);
    b.u16(e.dos_time);
    b.u16(e.dos_date);
    b.u32(e.crc);
    if (e.zip64_local) {
        b.u32(max32);
        b.u32(max32);
    } else {
        b.u32(std::uint32_t(e.compressed_size));
        b.u32(std::uint32_t(e.uncompressed_size));
    }
    b.u16(unsigned(e.name.size()));
    // The UT field is 4 header bytes plus 13 data bytes (17), and the ZIP64 field adds 4 + 16
    // (20).
    b.u16(17 + (e.zip64_local ? 20 : 0));
    b.text(e.name);
    b.u16(tag_unix_time);
    b.u16(13);
    b.u8(7);
    b.u32(e.mtime);
    b.u32(e.atime);
    b.u32(e.ctime);
    if (e.zip64_local) {
        b.u16(tag_zip64);
        b.u16(16);
        b.u64(e.uncompressed_size);
        b.u64(e.compressed_size);
    }
    return std::move(b.v);
}

zip_result zip_writer::add(std::string name, source& src) {
    // Checks run in this order, so an output that has already failed reports zip_err_previous even
    // after the archive ended.
    if (kind_ == output_kind::none) return zip_err_not_initialised;
    if (error_ != zip_ok) return zip_err_previous;
    if (ended_) return zip_err_ended;
    // Backslashes become slashes before the empty check and before the folder test, so "a\" names
    // the folder "a/" with no second slash.
    for (auto& c : name) {
        if (c == '\\') c = '/';
    }
    if (name.empty()) return zip_err_arguments;
    const bool folder = src.k == source::kind::folder;
    if (folder && name.back() != '/') name += '/';
    // The name-length field is 16 bits; the limit includes a folder's added slash.
    if (name.size() > 0xFFFF) return zip_err_arguments;
    // The method is chosen from the name alone, before the source is opened.
    const bool stored = folder || ends_with_stored_extension(name);

    // A source that fails to open leaves the output untouched, because nothing has been written
    // for this entry yet.
    const zip_result opened = src.open();
    if (opened != zip_ok) return opened;

    zip_entry e;
    e.name = name;
    e.method = stored ? 0 : 8;
    // Flag 8 says the sizes follow the data. It stays on unseekable output and is cleared when the
    // header is rewritten.
    e.flags = flag_descriptor;
    if (is_non_ascii_utf8(name)) e.flags |= flag_utf8;
    dos_date_time(src.mtime, e.dos_time, e.dos_date);
    e.mtime = clamp_unix_time(src.mtime);
    e.atime = clamp_unix_time(src.atime);
    e.ctime = clamp_unix_time(src.btime);
    e.external_attributes = src.external_attributes;
    e.internal_attributes = 0;
    // Folders never get ZIP64. Other entries do when their size is unknown or at least
    // zip64_threshold. Example: a 100 MB file gets a plain header, while a pipe with length 0 gets
    // ZIP64.
    e.zip64_local = !folder && (!src.known || src.expected >= zip64_threshold);
    e.version_needed = e.zip64_local ? version_zip64 : version_plain;
    e.crc = 0;
    e.uncompressed_size = src.known ? src.expected : (e.zip64_local ? 0 : max32);
    // Only a stored entry of known size can state its compressed size before its data; a deflated
    // entry starts with 0.
    e.compressed_size = stored && src.known ? src.expected : 0;
    const std::uint64_t provisional_compressed = e.compressed_size;
    // The offset is absolute in the output. Example: an archive that began at descriptor offset
    // 512 and holds 300 bytes puts this header at 812.
    e.local_header_offset = start_offset_ + position_;

    // The provisional header has the same length as the final one (same name, same ZIP64 choice).
    // That is what lets the seekable path overwrite it in place.
    const std::vector<std::uint8_t> provisional = local_header(e);
    if (!write(provisional.data(), provisional.size())) {
        src.close();
        return failure(zip_err_write);
    }

    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint64_t read_total = 0;
    // crc and read_total count uncompressed bytes as they leave the source, whichever method
    // consumes them.
    auto reader = [&](std::uint8_t* place, std::size_t n) -> long {
        const long got = src.read(place, n);
        if (got > 0) {
            crc = crc_update(crc, place, std::size_t(got));
            read_total += std::uint64_t(got);
        }
        return got;
    };
    bool copied = true;
    zip_result compressor_result = zip_ok;
    if (folder) {
        // No data.
    } else if (stored) {
        std::vector<std::uint8_t> chunk(copy_chunk);
        for (;;) {
            const long got = reader(chunk.data(), chunk.size());
            if (got <= 0) break;
            if (!write(chunk.data(), std::size_t(got))) {
                copied = false;
                break;
            }
        }
        // Stored data is written unchanged, so its compressed size equals what was read.
        e.compressed_size = read_total;
    } else {
        // zip_deflate pulls data through reader and pushes output through this callback. A failed
        // write is reported back to it and remembered in copied.
        compressor_result = zip_deflate(e, reader, [&](const std::uint8_t* p, std::size_t n) {
            if (write(p, n)) return true;
            copied = false;
            return false;
        });
    }
    // Closed before any result check, so a file that add_file opened is closed on every path after
    // open.
    src.close();
    e.crc = crc ^ 0xFFFFFFFFu;
    e.uncompressed_size = read_total;

    // Results are checked in order: a sticky output error, a failed write or compressor, a read
    // error, then sizes the plain header cannot hold. On any failure the entry's bytes stay in the
    // output, but the entry is not kept in entries_, so the central directory never lists it.
    if (error_ != zip_ok) return error_;
    if (!copied || compressor_result != zip_ok) return zip_err_write;
    // A source that failed while it was read would end up cut short.
    if (src.read_error) return zip_err_read;
    // Without the 64-bit field, the local header cannot take these sizes.
    if (!e.zip64_local && (e.uncompressed_size >= max32 || e.compressed_size >= max32)) return zip_err_mind;

    if (can_seek_) {
        // The final header has flag 8 cleared and the real CRC and sizes, and it overwrites the
        // provisional header byte for byte.
        e.flags = std::uint16_t(e.flags & ~flag_descriptor);
        const std::vector<std::uint8_t> final_header = local_header(e);
        if (!write_at(e.local_header_offset - start_offset_, final_header.data(), final_header.size())) {
            return failure(zip_err_write);
        }
    } else {
        // Without a rewrite, the stored size in the local header stays as written. A stored entry
        // that read a different amount is refused, such as a pipe that announced 500 bytes and
        // gave 480.
        if (stored && e.compressed_size != provisional_compressed) return zip_err_mind;
        bytes d;
        d.u32(sig_descriptor);
        d.u32(e.crc);
        // The descriptor uses 8-byte sizes exactly when the local header has a ZIP64 field.
        if (e.zip64_local) {
            d.u64(e.compressed_size);
            d.u64(e.uncompressed_size);
        } else {
            d.u32(std::uint32_t(e.compressed_size));
            d.u32(std::uint32_t(e.uncompressed_size));
        }
        if (!write(d.v.data(), d.v.size())) return failure(zip_err_write);
    }
    // Only complete entries are kept; their offsets and sizes feed end_archive.
    entries_.push_back(std::move(e));
    return zip_ok;
}

zip_result zip_writer::add_file(const std::string& name, const std::string& path) {
    source src;
    src.k = source::kind::file;
    src.path = path;
    return add(name, src);
}

zip_result zip_writer::add_handle(const std::string& name, int fd, std::uint64_t length) {
    source src;
    src.k = source::kind::handle;
    src.fd = fd;
    src.length = length;
    return add(name, src);
}

zip_result zip_writer::add_memory(const std::string& name, const void* data, std::uint64_t length) {
    // Checked before add, so a null or empty block is refused even when the output has failed or
    // ended.
    if (data == nullptr || length == 0) return zip_err_arguments;
    source src;
    src.k = source::kind::memory;
    src.data = static_cast<const std::uint8_t*>(data);
    src.length = length;
    return add(name, src);
}

zip_result zip_writer::add_folder(const std::string& name) {
    source src;
    src.k = source::kind::folder;
    return add(name, src);
}

zip_result zip_writer::end_archive() {
    // The archive ends once; later calls return the first result.
    if (ended_) return end_result_;
    if (kind_ == output_kind::none) return zip_err_not_initialised;
    bool ok = true;
    // Everything written from here to the end of the central headers counts toward directory_size.
    const std::uint64_t directory_start = position_;
    for (const zip_entry& e : entries_) {
        if (!ok) break;
        // sizes64 includes zip64_local, so the central and local headers agree. The ZIP64 field
        // holds only the values whose 32-bit field is max32: the uncompressed size, then the
        // compressed size, then the offset.
        const bool sizes64 = e.zip64_local || e.uncompressed_size >= max32 || e.compressed_size >= max32;
        const bool offset64 = e.local_header_offset >= max32;
        bytes extra;
        extra.u16(tag_unix_time);
        extra.u16(5);
        extra.u8(7);
        extra.u32(e.mtime);
        if (sizes64 || offset64) {
            extra.u16(tag_zip64);
            extra.u16((sizes64 ? 16 : 0) + (offset64 ? 8 : 0));
            if (sizes64) {
                extra.u64(e.uncompressed_size);
                extra.u64(e.compressed_size);
            }
            if (offset64) extra.u64(e.local_header_offset);
        }
        bytes h;
        h.u32(sig_central);
        h.u16(e.version_made_by);
        h.u16(sizes64 || offset64 ? version_zip64 : e.version_needed);
        h.u16(e.flags);
        h.u16(e.method);
        h.u16(e.dos_time);
        h.u16(e.dos_date);
        h.u32(e.crc);
        h.u32(sizes64 ? max32 : std::uint32_t(e.compressed_size));
        h.u32(sizes64 ? max32 : std::uint32_t(e.uncompressed_size));
        h.u16(unsigned(e.name.size()));
        h.u16(unsigned(extra.v.size()));
        h.u16(0);  // comment
        h.u16(0);  // disk number start
        h.u16(e.internal_attributes);
        h.u32(e.external_attributes);
        h.u32(offset64 ? max32 : std::uint32_t(e.local_header_offset));
        h.text(e.name);
        h.v.insert(h.v.end(), extra.v.begin(), extra.v.end());
        // A failed header write stops the loop and skips the end records.
        ok = write(h.v.data(), h.v.size());
    }
    const std::uint64_t count = entries_.size();
    const std::uint64_t directory_size = position_ - directory_start;
    const std::uint64_t directory_offset = start_offset_ + directory_start;
    // A count of 0xFFFF is itself the marker value, so 65535 entries already need the ZIP64
    // records.
    const bool zip64 = count >= 0xFFFF || directory_size >= max32 || directory_offset >= max32;
    if (ok && zip64) {
        const std::uint64_t end64_offset = start_offset_ + position_;
        bytes z;
        z.u32(sig_end64);
        // 44 is the record's 56 bytes less the signature and this size field.
        z.u64(44);  // size of the rest of this record
        z.u16(entries_.empty() ? 0x0B17 : entries_.front().version_made_by);
        z.u16(version_zip64);
        z.u32(0);  // this disk
        z.u32(0);  // disk of the central directory
        z.u64(count);
        z.u64(count);
        z.u64(directory_size);
        z.u64(directory_offset);
        z.u32(sig_locator64);
        z.u32(0);  // disk of the ZIP64 end record
        // The locator points to the ZIP64 end record written just before it, as an absolute output
        // offset.
        z.u64(end64_offset);
        z.u32(1);  // number of disks
        ok = write(z.v.data(), z.v.size());
    }
    if (ok) {
        bytes end;
        end.u32(sig_end);
        end.u16(0);
        end.u16(0);
        // Values that do not fit are saturated to all ones, never wrapped; readers then take them
        // from the ZIP64 record.
        end.u16(unsigned(count >= 0xFFFF ? 0xFFFF : count));
        end.u16(unsigned(count >= 0xFFFF ? 0xFFFF : count));
        end.u32(directory_size >= max32 ? max32 : std::uint32_t(directory_size));
        end.u32(directory_offset >= max32 ? max32 : std::uint32_t(directory_offset));
        end.u16(0);  // comment
        ok = write(end.v.data(), end.v.size());
    }
    // Set even when a write failed, so later adds report zip_err_ended and later ends repeat the
    // failure.
    ended_ = true;
    end_result_ = ok ? zip_ok : failure(zip_err_write);
    return end_result_;
}

zip_result zip_writer::get_memory(void** address, std::uint64_t* size) {
    const zip_result ended = end_archive();
    const bool in_memory = kind_ == output_kind::memory;
    if (address != nullptr) *address = in_memory ? memory_ : nullptr;
    // position_ covers the whole archive: entries, central directory and end records.
    if (size != nullptr) *size = in_memory ? position_ : 0;
    // For other outputs the archive is still ended first, and both outputs are cleared.
    if (!in_memory) return zip_err_not_memory;
    return ended;
}

zip_result zip_writer::close() {
    // A writer never started, or already closed (release resets kind_), returns without touching
    // anything.
    if (kind_ == output_kind::none) return zip_err_not_initialised;
    zip_result rc = end_archive();
    if (kind_ == output_kind::file) {
        // The archive replaces the target only when it is complete and on
        // the disk.
        if (rc == zip_ok && ::fsync(fd_) != 0) rc = zip_err_write;
        // A failed close also prevents the rename.
        if (::close(fd_) != 0 && rc == zip_ok) rc = zip_err_write;
        fd_ = -1;
        if (rc == zip_ok && ::rename(temp_path_.c_str(), target_path_.c_str()) != 0) rc = zip_err_write;
        // After the rename the temporary name no longer exists, and clearing it keeps release from
        // unlinking that name.
        if (rc == zip_ok) temp_path_.clear();
    }
    // For a failed file archive, release removes the temporary file and leaves the target as it
    // was. For a descriptor, release closes the duplicate.
    release();
    return rc;
}

void zip_writer::release() {
    // This is also the destructor's path: without close there is no rename, and the temporary file
    // is removed.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
    temp_path_.clear();
    // The unmap size matches the mmap in create_memory; a caller's own block is left alone.
    if (memory_mapped_ && memory_ != nullptr) ::munmap(memory_, std::size_t(memory_size_));
    memory_ = nullptr;
    memory_mapped_ = false;
    // With kind_ none, later add and close calls return zip_err_not_initialised.
    kind_ = output_kind::none;
}
