/*
 * Writes one HTTP answer onto an http_socket: header lines gather in header_ and go out with
 * write_headers() or send_headers(), always before any body byte. A body held in memory is written
 * through the stream, deflated first when compress is set. A file body goes straight from its
 * descriptor to the socket with sendfile, which is switched to non-blocking for that time; a file
 * system that refuses sendfile gets a buffered pread copy instead. The body writers set
 * body_sent_, and send() reads it to decide whether "Content-Length: 0" is still needed.
 */
#include "http/http_response.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <tinyxml.h>
#include <zlib.h>

#include "http/http_exception.h"
#include "http/http_header.h"
#include "http/http_socket.h"
#include "media_types/file_type.h"
#include "runtime/logger.h"
#include "runtime/socket_lib.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"

namespace {

// O_NONBLOCK on a descriptor for the life of the object.
class nonblocking_socket {
public:
    // The original flags are kept so the destructor can restore them; if F_GETFL fails (-1), the
    // descriptor is left untouched both here and in the destructor.
    explicit nonblocking_socket(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
        if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    }
    // Restoring the flags makes the socket block again, so later buffered writes on the same
    // stream are not cut short by EAGAIN.
    ~nonblocking_socket() {
        if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
    }
    nonblocking_socket(const nonblocking_socket&) = delete;
    nonblocking_socket& operator=(const nonblocking_socket&) = delete;

private:
    int fd_;
    int flags_;
};

// Closes a descriptor when it goes out of scope.
struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

// The body in the zlib format, as compress2 makes it, grown piece by piece:
// only the compressed bytes are held, never a buffer of the body's size.
bool deflate_body(const char* data, std::size_t length, std::string& packed) {
    // Each turn grows packed by one 64 KiB piece, lets deflate fill it, then shrinks packed to the
    // bytes actually produced; the loop runs while deflate returns Z_OK and succeeds only on
    // Z_STREAM_END.
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    constexpr std::size_t piece = 64 * 1024;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    int rc = Z_OK;
    while (rc == Z_OK) {
        // avail_in is 32 bits wide: a larger body is handed over in parts.
        if (z.avail_in == 0 && length > 0) {
            // For example, a 2.5 GiB body is handed over as 1 GiB, 1 GiB and then 0.5 GiB, each
            // only once zlib has used up the part before.
            const std::size_t part = std::min<std::size_t>(length, 1u << 30);
            z.avail_in = static_cast<uInt>(part);
            length -= part;
        }
        const std::size_t old = packed.size();
        packed.resize(old + piece);
        z.next_out = reinterpret_cast<Bytef*>(&packed[old]);
        z.avail_out = static_cast<uInt>(piece);
        // length counts the bytes not yet handed to zlib, so Z_FINISH is passed from the moment
        // the last part is given, and on every later call until the stream ends.
        rc = deflate(&z, length == 0 ? Z_FINISH : Z_NO_FLUSH);
        packed.resize(old + piece - z.avail_out);
    }
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

// "a/b\\c.txt" gives "c.txt"; a name ending in a separator gives an empty string.
std::string last_component(const std::string& name) {
    const std::size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

http_response::http_response(http_socket& socket, int status)
    : response(std::make_unique<http_header>(status), socket), status_(status) {}

http_response::~http_response() = default;

void http_response::send_body(const std::string& mime_type, const char* data, std::size_t length) {
    body_sent_ = true;
    if (length == 0) {
        header_->add("Content-Length", "0");
        write_headers();
        return;
    }
    if (compress) {
        LOG_DEBUG << "Compressing response";
        std::string packed;
        // On failure the partly filled packed is dropped, and the headers are added only below, so
        // nothing has been written yet.
        if (deflate_body(data, length, packed)) {
            header_->add("Content-Type", mime_type);
            header_->add("Content-Length", std::to_string(packed.size()));
            header_->add("Content-Encoding", "deflate");
            write_headers();
            socket_.write(packed.data(), static_cast<int>(packed.size()));
            return;
        }
        LOG_WARN << "Compression failed; sending the body uncompressed";
    }
    header_->add("Content-Type", mime_type);
    header_->add("Content-Length", std::to_string(length));
    write_headers();
    // Large bodies go out in pieces that fit the stream's int counts.
    while (length > 0) {
        // With 2.5 GiB left the pieces are 1 GiB, 1 GiB and 0.5 GiB.
        const int piece = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
        socket_.write(data, piece);
        data += piece;
        length -= static_cast<std::size_t>(piece);
    }
}

void http_response::send_content_headers(const std::string& mime_type, int64_t length) {
    header_->add("Content-Type", mime_type);
    header_->add("Content-Length", std::to_string(length));
    send_headers();
    body_sent_ = true;
}

void http_response::send() {
    // body_sent_ is also set by send_file and send_content_headers, so a body's own Content-Length
    // is never followed by a second one.
    if (!headers_sent_ && !body_sent_ && status_ != 304) header_->add("Content-Length", "0");
    write_headers();
    body_sent_ = true;
    socket_.flush();
}

void http_response::send_html(const std::string& text) { send_body(get_mime_type(".html"), text); }

void http_response::send_xml(const TiXmlDocument& doc) {
    send_body(make_content_type(get_mime_type(".xml"), 1), xml_print(doc, "  ", "\n"));
}

void http_response::send_json(const std::string& text) {
    send_body(make_content_type(get_mime_type(".json"), 1), text);
}

void http_response::send_file(const std::string& path, bool attachment, int max_age, const std::string& file_name) {
    fd_guard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw http_exception(404);

    if (attachment)
        header_->add_content_disposition(file_name.empty() ? path_file_name(path) : last_component(file_name));
    header_->add_last_modified(static_cast<int64_t>(st.st_mtime));
    if (max_age < 0) {
        header_->add_no_cache();
    } else if (max_age > 0) {
        header_->add_cache_max_age(max_age);
    }
    const int64_t size = static_cast<int64_t>(st.st_size);
    header_->add("Content-Type", get_mime_type(path));
    header_->add("Content-Length", std::to_string(size));
    write_headers();
    body_sent_ = true;
    // An empty file ends with its headers; no sendfile call is made.
    if (size == 0) return;
    send_file_region(file.fd, 0, size);
}

int64_t http_response::send_file_region(int fd, int64_t offset, int64_t length) {
    if (length <= 0) return 0;
    // The socket discards the body of a HEAD answer, so the whole length is reported as written
    // and the caller's count matches a GET.
    if (socket_.dropping_body()) return length;  // an answer to HEAD
    ::posix_fadvise(fd, offset, length, POSIX_FADV_SEQUENTIAL);
    // Header bytes still in the stream buffer must reach the descriptor before sendfile writes to
    // it directly, or the file would arrive ahead of its headers.
    socket_.flush();

    const int out = socket_.get_handle();
    off_t position = static_cast<off_t>(offset);
    const int64_t end = offset + length;
    bool fallback = false;
    {
        // The socket does not block while the file goes out: one sendfile
        // call may otherwise wait out its send time-out once for every piece
        // it moves, and a client that stopped reading must be noticed after
        // the send time-out without progress.
        nonblocking_socket unblocked(out);
        const int timeout = socket_.send_timeout_ms();
        while (position < end) {
            const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(end - position, 1 << 30));
            // sendfile advances position itself, so a short write simply continues from where it
            // stopped.
            const ssize_t n = ::sendfile(out, fd, &position, want);
            if (n > 0) {
                socket_.note_raw_write();
                continue;
            }
            if (n == 0) return position - offset;  // the file shrank: the body ends early
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{out, POLLOUT, 0};
                // A send time-out of 0 or less makes poll wait without limit; when the time-out
                // passes with no room, error() raises it through the stream.
                const int r = ::poll(&p, 1, timeout > 0 ? timeout : -1);
                if (r == 0) socket_.error(ETIMEDOUT, pt::sockerrtext("Couldn't write", ETIMEDOUT));
                continue;  // room again, or an error the next call reports
            }
            // The buffered copy is used only if not a single byte went out, so it can start
            // cleanly at offset; the same errno later is a real write error.
            if ((errno == EINVAL || errno == ENOSYS) && position == offset) {
                fallback = true;
                break;
            }
            const int err = errno;
            socket_.error(err, pt::sockerrtext("Couldn't write", err));
        }
    }
    // The non-blocking scope has already closed here, so the buffered copy below writes through a
    // blocking socket.
    if (!fallback) return position - offset;

    // A file system without sendfile support: copy through a buffer.
    std::vector<char> buffer(64 * 1024);
    while (position < end) {
        const ssize_t n = ::pread(fd, buffer.data(),
                                  static_cast<std::size_t>(std::min<int64_t>(end - position, buffer.size())), position);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;  // the file shrank
        if (n < 0) {
            const int err = errno;
            socket_.error(err, pt::sockerrtext("Couldn't read the file", err));
        }
        // The copy goes through the stream's buffer, which is flushed once after the loop.
        socket_.write(buffer.data(), static_cast<int>(n));
        position += n;
    }
    socket_.flush();
    return position - offset;
}
