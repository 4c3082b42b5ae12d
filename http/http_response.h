#pragma once
// http_response: the writer of one HTTP answer.
//
//   http_response r(ctx.socket(), 200);
//   r.send_json(text);   // or send_html, send_xml, send_body, send_file
//   r.send();            // every answer ends with it
//
// Bodies: a body of length 0 gets "Content-Length: 0" and no Content-Type.
// With compress set the body is deflated in the zlib format
// ("Content-Encoding: deflate", Content-Length of the compressed bytes); if
// compression fails the body goes out as it is.
//
// Files go out as they were measured when opened: the headers, then the
// bytes by sendfile() (no copy through user space); a file that shrinks
// meanwhile ends early. A file that cannot be opened is 404 before anything
// is written; a failure after the headers went out closes the connection
// (a pt::estream* of the socket reaches the worker, which never writes a
// second answer).
#include <cstdint>
#include <string>

#include "http/response.h"

class TiXmlDocument;

class http_response : public response {
public:
    http_response(http_socket& socket, int status);
    ~http_response() override;

    void send_body(const std::string& mime_type, const char* data, std::size_t length);
    void send_body(const std::string& mime_type, const std::string& body) {
        send_body(mime_type, body.data(), body.size());
    }
    // Content-Type and Content-Length, then the header block is sent; the
    // caller writes the body itself.
    void send_content_headers(const std::string& mime_type, int64_t length);
    // Finishes the answer and flushes. Headers not yet sent go out now, with
    // "Content-Length: 0" when no body was sent (the client knows the
    // answer is whole without waiting for the close); a 304 gets none, as
    // its length would describe the client's stored copy.
    void send();

    // MIME type of ".html".
    void send_html(const std::string& text);
    // Printed with two-space indentation, UTF-8, MIME type of ".xml" with
    // ";charset=utf-8".
    void send_xml(const TiXmlDocument& doc);
    // MIME type of ".json" with ";charset=utf-8".
    void send_json(const std::string& text);
    // attachment: Content-Disposition with the last component of file_name
    // (split at "/" and "\"), or of the path when file_name is empty.
    // max_age -1: no-cache headers; > 0: Cache-Control max-age and Expires;
    // 0: no caching header. Last-Modified is the file's mtime.
    void send_file(const std::string& path, bool attachment, int max_age, const std::string& file_name);
    // The body part of a file answer whose headers are out (after
    // send_content_headers): `length` bytes of the open file from `offset`,
    // by sendfile() (a buffered copy where the file system has no
    // sendfile). Returns the bytes written, fewer when the file shrank;
    // socket errors are thrown as the stream's exceptions.
    int64_t send_file_region(int fd, int64_t offset, int64_t length);

private:
    int status_;
};
