#pragma once
// host_control: what the web interface asks of the program itself, which
// lives above it: the server host implements it (host/korvelandine.h) and
// hands it to the control server it builds. Everything else the web
// handlers do goes straight to the server operations
// (server/server_operations.h).
//
// Every member may be called from many worker threads at once.
#include "web/update_check_result.h"

class host_control {
public:
    virtual ~host_control() = default;

    // Posts the process stop request; the main thread stops the servers.
    virtual void request_stop() = 0;
    // The UPnP settings applied again (allowed addresses, forced address)
    // and the UPnP server restarted; false without one or when the restart
    // failed.
    virtual bool restart_upnp_server() = 0;
    // One update check (host/update_checker.h) on the calling thread, by the
    // running checker when there is one; returns what it found when it is
    // done.
    virtual update_check_result check_for_update_now() = 0;
    // Whether the program runs as a system service (no user's desktop).
    virtual bool runs_as_service() const = 0;
};
