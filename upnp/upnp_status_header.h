#pragma once
// upnp_status_header: the header block of an answer of the UPnP handlers
// whose status the HTTP layer's table does not hold: GENA's 412
// Precondition Failed and 503 Service Unavailable, and 405 Method Not
// Allowed. Like every answer: the status line, "Date" (now) and
// "Connection: close". Any status of the HTTP table works too.
#include "http/header.h"

class upnp_status_header : public header {
public:
    // A status without a text (neither here nor in http/status_text.h)
    // raises std::invalid_argument.
    explicit upnp_status_header(int status);
    ~upnp_status_header() override;

    bool accepts_headers() const override { return true; }

    static const char* text_of(int status);
};
