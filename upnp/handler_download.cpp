/*
 * Serves GET and HEAD under "/download/". process splits the path, decides between icon, file and
 * thumbnail, and asks the device or its ContentDirectory to fill an upnp_download_info. Lookup
 * errors other than 304 and 503 are logged and dropped, so the record goes out as far as it was
 * filled. send_download turns the record into a redirect, an error status, or headers and a body.
 * For files it opens and stats the file first, resolves any Range against the real size, then
 * writes the body in slices.
 */
#include "upnp/handler_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "http/byte_range.h"
#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/http_socket.h"
#include "http/http_utils.h"
#include "http/request_profile.h"
#include "media_types/file_type.h"
#include "runtime/estream.h"
#include "runtime/logger.h"
#include "sdk/upnp_download_info.h"
#include "upnp/upnp_content_directory.h"
#include "upnp/upnp_server.h"
#include "utils/str_utils.h"

namespace {

const char* const download_prefix = "/download/";
const char* const icon_prefix = "/download/icon/";
const char* const file_prefix = "/download/file/";
const char* const thumb_prefix = "/download/thumb/";
const char* const default_profile = "default";

// File bodies go out in slices so that a failure can say how far it got.
constexpr int64_t file_slice = 8 * 1024 * 1024;
// Memory blocks are written in pieces that fit the stream's int counts.
constexpr int64_t memory_piece = 1 << 30;

// Closes the descriptor on every way out of send_download, including the 404 and 416 throws and
// the rethrown stream error.
struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

// A client that went away is no error of ours.
void log_transfer_error(const std::string& what, int code) {
    // A reset or broken pipe means the peer closed the connection, so it is only logged verbosely;
    // every other code is a warning.
    if (code == ECONNRESET || code == EPIPE) {
        LOG_VERBOSE << what;
    } else {
        LOG_WARN << what;
    }
}

}  // namespace

handler_download::handler_download(upnp_server* server) : upnp_handler(server) {}

handler_download::~handler_download() = default;

void handler_download::register_routes(std::vector<handler_route>& routes) {
    const std::string path = std::string(download_prefix) + "*";
    add_process_route(routes, http_method_get, path, reading(route_right::address));  // and HEAD
}

void handler_download::process(http_request_context& ctx) {
    const http_request& request = ctx.request();
    const std::string& path = request.path;
    // Worked example: "/download/file/U/P/O/a.mkv" gives download, file, U, P, O, a.mkv (six
    // pieces), so the uuid is always at index 2. An icon URL "/download/icon/U/x.png" has four
    // pieces.
    const string_list pieces = str_utils::split(path, "/");
    const bool icon = str_utils::starts_with(path, icon_prefix);
    const bool file = str_utils::starts_with(path, file_prefix);

    std::string uuid;
    std::string name;
    std::string profile = default_profile_name();
    std::string object_id;
    if (icon) {
        if (pieces.size() < 4) throw http_exception(404);
        uuid = url_decode(pieces[2]);
        name = url_decode(pieces[3]);
    } else {
        // A path under "/download/" that is neither file nor thumb also passes here, but neither
        // lookup below fills its record.
        if (pieces.size() < 5) throw http_exception(404);
        uuid = url_decode(pieces[2]);
        profile = url_decode(pieces[3]);
        object_id = url_decode(pieces[4]);
    }
    // A file URL ends with the object's file name: nothing may follow it,
    // and a URL that stops at the object's id (its "folder") names no file.
    if (file) {
        // With exactly five pieces the name stays empty and is passed to the ContentDirectory as
        // it is.
        if (pieces.size() > 6) throw http_exception(404);
        if (pieces.size() == 6) name = url_decode_path(pieces[5]);
    }
    if (profile == default_profile) profile = find_client_profile(request);

    upnp_download_info info;
    bool thumbnail = false;
    try {
        if (icon) {
            // With no server, or an unknown uuid, the record stays as constructed, and
            // send_download answers 204 or 404.
            if (upnp_device* device = server_ ? server_->find_device(uuid) : nullptr) {
                device->get_icon_download_info(profile, name, info);
            }
        } else if (auto* directory = server_ ? server_->find_service<upnp_content_directory>(uuid) : nullptr) {
            if (file) {
                directory->get_download_info(ctx, profile, object_id, &name, info);
            } else if (str_utils::starts_with(path, thumb_prefix)) {
                directory->get_thumbnail_info(ctx, profile, object_id, info);
                thumbnail = true;
            }
        }
    } catch (const http_exception& e) {
        // Not modified, or unavailable for now (with the service's reason
        // and Retry-After): answered as thrown.
        if (e.status() == 304 || e.status() == 503) throw;
        LOG_WARN << "Error occured when querying device/service for download info. Returning 404 error.";
    } catch (pt::exception* e) {
        delete e;
        LOG_WARN << "Error occured when querying device/service for download info. Returning 404 error.";
    } catch (...) {
        LOG_WARN << "Error occured when querying device/service for download info. Returning 404 error.";
    }
    // Always reached after a caught lookup error: send_download decides the status from whatever
    // kind the record holds.
    send_download(ctx, server_ ? server_->get_server_token() : std::string(), info, thumbnail);
}

void handler_download::send_download(http_request_context& ctx, const std::string& product_token,
                                     upnp_download_info& info, bool thumbnail) {
    const http_request& request = ctx.request();
    switch (info.kind) {
        case upnp_download_info::file:
        case upnp_download_info::memory:
            break;
        case upnp_download_info::redirect: {
            http_response r(ctx.socket(), 307);
            r.get_header().add_location(info.send_path);
            r.send();
            return;
        }
        default:
            // Thumbnails default to 204 No Content so players show no image. A client that sends
            // "X-No-204-Support" gets 404 instead.
            throw http_exception(thumbnail && !request.has_header("X-No-204-Support") ? 204 : 404);
    }

    const bool is_file = info.kind == upnp_download_info::file;
    fd_guard file;
    struct stat st {};
    uint64_t size = 0;
    if (is_file) {
        file.fd = ::open(info.send_path.c_str(), O_RDONLY | O_CLOEXEC);
        // fstat on the opened descriptor makes the size and modification time those of the file
        // actually being sent. S_ISREG turns directories and devices into 404.
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            LOG_WARN << "File not found when serving " << request.path << ": " << info.send_path;
            throw http_exception(404);
        }
        size = static_cast<uint64_t>(st.st_size);
        // Only non-temporary files take part in If-Modified-Since; for them this call may end the
        // request with 304 before any header is written.
        if (!info.temporary) request.check_not_modified(static_cast<int64_t>(st.st_mtime), info.max_age);
    } else {
        size = info.block.size();
    }

    const std::string* range_header = request.find_header("range");
    // Without a Range header the range is default-constructed. Only a satisfiable kind below makes
    // the answer partial, and only unsatisfiable makes it 416.
    const byte_range range = range_header != nullptr ? byte_range::parse(*range_header, size) : byte_range();
    if (range.kind == byte_range::unsatisfiable) {
        LOG_VERBOSE << "Processing download request for " << loggable_uri(request.uri) << " [Range=" << *range_header
                    << " not satisfiable, size " << size << "]";
        // The 416 carries Content-Range with the total size, so the client can learn how long the
        // resource is.
        throw http_exception(416).add_header("Content-Range", range.content_range(size));
    }
    const bool partial = range.kind == byte_range::satisfiable;
    if (partial) {
        LOG_VERBOSE << "Processing download request for " << loggable_uri(request.uri) << " [Start=" << range.first
                    << ", End=" << range.last << "]";
    } else {
        LOG_VERBOSE << "Processing download request for " << loggable_uri(request.uri) << " [Full]";
    }

    http_response r(ctx.socket(), partial ? 206 : 200);
    header& h = r.get_header();
    if (!product_token.empty()) h.add_server(product_token);
    h.add("Accept-Ranges", "bytes");
    if (is_file && !info.temporary) {
        h.add_last_modified(static_cast<int64_t>(st.st_mtime));
    } else if (info.last_modified != 0) {
        h.add_last_modified(info.last_modified);
    }
    if (info.max_age < 0) {
        h.add_no_cache();
    } else if (info.max_age > 0) {
        h.add_cache_max_age(info.max_age);
    }
    if (partial) h.add("Content-Range", range.content_range(size));
    const uint64_t first = partial ? range.first : 0;
    // Worked example: size 1000 and "Range: bytes=100-199" give first 100 and length 100, with
    // "Content-Range: bytes 100-199/1000". Without a range, first is 0 and length is 1000.
    const uint64_t length = partial ? range.length() : size;
    r.send_content_headers(info.mime_type, static_cast<int64_t>(length));

    // HEAD and empty bodies skip the transfer; the headers already carry Content-Length.
    if (request.method != http_method_head && length > 0) {
        int64_t written = 0;
        try {
            if (is_file) {
                while (written < static_cast<int64_t>(length)) {
                    // A 20 MiB body goes out as slices of 8, 8 and 4 MiB. After each slice,
                    // written shows how far the transfer got.
                    const int64_t want = std::min<int64_t>(static_cast<int64_t>(length) - written, file_slice);
                    const int64_t sent = r.send_file_region(file.fd, static_cast<int64_t>(first) + written, want);
                    written += sent;
                    if (sent < want) break;  // the file shrank: the body ends early
                }
            } else {
                // The 1 GiB pieces keep each count within the int that the socket write takes.
                const unsigned char* data = info.block.data() + first;
                while (written < static_cast<int64_t>(length)) {
                    const int64_t piece = std::min<int64_t>(static_cast<int64_t>(length) - written, memory_piece);
                    ctx.socket().write(data + written, static_cast<int>(piece));
                    written += piece;
                }
            }
            r.send();
        } catch (pt::estream* e) {
            log_transfer_error("Error while downloading. Written so far= " + std::to_string(written) +
                                   " bytes. Error= " + e->get_message().str(),
                               e->get_code());
            // The answer has started: the worker ends the connection and
            // logs why (a client that closed it, or a failed write).
            throw;
        }
    } else {
        r.send();
    }
    LOG_VERBOSE << "Download completed for " << request.path;
}
