#pragma once
// server_context: the one process-wide record of the running servers, which
// the host fills while it starts them and empties while it stops them
// (run_server and stop_servers, host/korvelandine.h), and through which
// the server operations of the web interface reach them.
//
//   upnp_server     owned; null when not running. It owns its device, the
//                   device its services, the media provider among them.
//   stop_semaphore  posted once per stop request (signal, key, web route);
//                   the main thread's wait loop takes it.
//   media_provider  the ContentDirectory of the device: a shortcut, not
//                   owned; null when not running.
//   control         the control HTTP server (web interface); owned; null
//                   when not running. Its workers use the provider, so it
//                   is stopped before the UPnP server.
//   updater         the update checker (host/update_checker.h); owned;
//                   null when not running. Stopped first.
//
// No lock: the pointers are set before the threads that read them start and
// cleared only after those threads were stopped. Only the host empties the
// record, on every path out of run_server: the record lives as long as the
// process and its destructor never stops a server (at exit, the logger, the
// database lock and other statics may already be gone); it only reports a
// server that was left behind, and leaves it alone.
#include "runtime/timedsem.h"

class http_korvelandine_server;
class media_provider;
class upnp_server;
class update_checker;

class server_context {
public:
    server_context() = default;
    ~server_context();
    server_context(const server_context&) = delete;
    server_context& operator=(const server_context&) = delete;

    // The process-wide record.
    static server_context& instance();

    upnp_server* upnp = nullptr;
    pt::timedsem stop_semaphore{0};
    media_provider* provider = nullptr;
    http_korvelandine_server* control = nullptr;
    update_checker* updater = nullptr;

    // True when no server is recorded.
    bool empty() const { return upnp == nullptr && provider == nullptr && control == nullptr && updater == nullptr; }
    // The port of the control HTTP server; 0 while there is none.
    int config_port() const;
};
