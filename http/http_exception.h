#pragma once
// http_exception: ends a request with an HTTP status. Thrown by value and
// caught by reference. Handlers raise it for errors (404, 400, 401...), for
// a plain success answer (200) and for 304 when the client's copy is current.
// The worker turns it into the answer (http/http_client_thread.h): extra
// headers are written in the order they were added; the body is
// "Error <n> - <reason>" as HTML, followed by ": <detail>" when the
// exception carries a sentence that tells a person why or what to do. A
// refusal that also names its reason in one word (with the values the
// sentence is made of) goes to a client that asks for
// "application/problem+json" (the pages) as problem details, from which a
// page words it in the person's language.
#include <exception>
#include <string>
#include <utility>
#include <vector>

class http_exception : public std::exception {
public:
    explicit http_exception(int status) : status_(status) {}
    // With a sentence that says why, added to the answer's page after the
    // status text ("Error 409 - Conflict: nothing is playing"). The program's
    // own sentence; it may name what the client sent (a folder's path), and
    // the page shows it as text, escaped.
    http_exception(int status, std::string detail) : status_(status), detail_(std::move(detail)) {}

    int status() const { return status_; }
    const std::string& detail() const { return detail_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

    // Appends one extra header to the answer.
    http_exception& add_header(const std::string& name, const std::string& value) {
        headers_.emplace_back(name, value);
        return *this;
    }

    // The reason of the refusal in one word, and the values its sentence
    // names, by name ("path", "/no/such").
    http_exception& reason(std::string id, std::vector<std::pair<std::string, std::string>> values = {}) {
        reason_ = std::move(id);
        values_ = std::move(values);
        return *this;
    }
    const std::string& reason() const { return reason_; }
    const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }

    // The refusal is logged where it arises, once for a run of them (a
    // client held off): the worker adds no line of its own for it.
    http_exception& unlogged() {
        logged_ = false;
        return *this;
    }
    bool logged() const { return logged_; }

    const char* what() const noexcept override { return "HTTP status exception"; }

private:
    int status_;
    std::string detail_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string reason_;
    std::vector<std::pair<std::string, std::string>> values_;
    bool logged_ = true;
};
