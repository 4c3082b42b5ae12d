#pragma once
// http_exception: ends a request with an HTTP status. Thrown by value and
// caught by reference. Handlers raise it for errors (404, 400, 401...), for
// a plain success answer (200) and for 304 when the client's copy is current.
// The worker turns it into the answer (http/http_client_thread.h): extra
// headers are written in the order they were added; the body is
// "Error <n> - <reason>" as HTML, or the exception's own one-line text as
// plain text when it has one (an answer that tells a person what to do).
#include <exception>
#include <string>
#include <utility>
#include <vector>

class http_exception : public std::exception {
public:
    explicit http_exception(int status) : status_(status) {}

    int status() const { return status_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

    // Appends one extra header to the answer.
    http_exception& add_header(const std::string& name, const std::string& value) {
        headers_.emplace_back(name, value);
        return *this;
    }

    // The body as a plain line of text, in place of "Error <n> - <reason>".
    http_exception& with_text(std::string text) {
        text_ = std::move(text);
        return *this;
    }
    const std::string& text() const { return text_; }

    const char* what() const noexcept override { return "HTTP status exception"; }

private:
    int status_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string text_;
};
