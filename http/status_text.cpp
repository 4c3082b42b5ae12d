/*
 * Maps HTTP status codes to their reason phrases through one switch. status_text throws
 * std::invalid_argument for a code outside it, and has_status_text lets a caller test a code
 * first.
 */
#include "http/status_text.h"

#include <stdexcept>

namespace {

// Null marks a code without a phrase; both public functions share this one table, so they always
// agree on which codes exist.
const char* lookup(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 421:
            return "Misdirected Request";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        case 507:
            return "Insufficient Storage";
        default:
            return nullptr;
    }
}

}  // namespace

const char* status_text(int status) {
    const char* text = lookup(status);
    // The message names the code: e.g. 418 gives "no status text for HTTP status 418".
    if (text == nullptr) throw std::invalid_argument("no status text for HTTP status " + std::to_string(status));
    return text;
}

// Test a code here to avoid status_text's throw: e.g. 418 gives false, 404 gives true.
bool has_status_text(int status) { return lookup(status) != nullptr; }
