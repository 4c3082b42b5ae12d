#pragma once
// The status texts of the HTTP answers this server can give.
//
//   200 OK, 204 No Content, 206 Partial Content, 301 Moved Permanently,
//   304 Not Modified, 307 Temporary Redirect, 400 Bad Request,
//   401 Unauthorized, 403 Forbidden, 404 Not Found, 405 Method Not Allowed,
//   408 Request Timeout,
//   409 Conflict, 411 Length Required, 413 Content Too Large, 429 Too Many Requests, 500 Internal Server Error, 502 Bad
//   Gateway, 503 Service Unavailable (the last three also as relayed from outside services), 505 HTTP Version
//   Not Supported, 507 Insufficient Storage (the disk is full: nothing of the change was kept).
//
// Any other code is a programming error: std::invalid_argument is thrown
// (a worker then closes the connection without an answer).
#include <string>

const char* status_text(int status);
// False for a code outside the table.
bool has_status_text(int status);
