#pragma once
// Raised inside check_authentication for a failed step; it never leaves the
// check, which turns it into the 401 answer.
#include <exception>

class http_invalid_auth_exception : public std::exception {
public:
    const char* what() const noexcept override { return "authentication failed"; }
};
