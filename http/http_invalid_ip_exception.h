#pragma once
// Raised by the address check (http/access_control.h) when the client's
// address is not allowed. The worker logs "Refused request from unallowed
// IP <address>" and answers 403 with a sentence that names the address.
#include <exception>

class http_invalid_ip_exception : public std::exception {
public:
    const char* what() const noexcept override { return "client address not allowed"; }
};
