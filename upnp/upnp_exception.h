#pragma once
// upnp_exception: a UPnP error raised inside SOAP control (by the service
// handler's checks or by an action). The handler answers it with a SOAP
// fault carrying the code and its text (upnp_error_text, upnp/soap_utils.h)
// and HTTP status 500.
//
//   401 Invalid action          600 Argument value invalid
//   402 Invalid arguments       701 No such object
//   501 Action failed           any other: Cannot process
#include <exception>

class upnp_exception : public std::exception {
public:
    explicit upnp_exception(int code) : code_(code) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return "UPnP error"; }

private:
    int code_;
};
