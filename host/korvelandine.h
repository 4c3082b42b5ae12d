#pragma once
// The life of the running server: service_main loads the settings, the log,
// the language and the renderer profiles, starts the configuration watcher
// and runs the servers; run_server starts them in order, waits for a stop
// request and stops them in reverse.
//
// Start-up (run_server):
//   1. the media database is opened with its schema check, the default
//      shares are created when there are none (server_operations.h), the
//      leading title articles are set;
//   2. the control HTTP server (web interface) is built and bound to the
//      first free port of network/http_config_ports; none free is fatal
//      ("HTTP config server could not be binded using ports <list>.
//      Aborting!");
//   3. the UPnP server is built with the ConnectionManager, the
//      ContentDirectory (media_provider) and the MediaReceiverRegistrar in
//      a MediaServer device, given its settings (apply_upnp_settings) and
//      started: its HTTP server, the device (which starts the crawler), SSDP
//      and the address watch;
//   4. the control server's thread starts, and the device's presentation
//      address names its port;
//   5. "All servers started. Waiting for events.", RUNNING is reported and
//      status.xml written (with the control port); in program mode the
//      ready line (version, addresses with the web interface's, log file,
//      how to stop: host/console_messages.h) goes to standard output.
// The update checker joins this sequence once it is built.
// Wait: the stop semaphore in steps of 100 ms; in program mode also a key
// press when standard input is a terminal ("Hit any key to stop
// Korvelandine..."). A stop posted before the wait began ends it at once.
// Shutdown: STOP_PENDING, status.xml deleted, the servers stopped and freed
// (the control server first, then a running video rescan, then the UPnP
// server),
// status.xml deleted again (a crawl that ended meanwhile cannot bring it
// back: writes are off from the start of shutdown), STOPPED.
//
// Every way out of run_server stops what was started; a start that fails
// reports STOPPED with exit code 1 and makes the program end with status 1,
// so a service manager sees the failure and applies its restart rule.
//
// Service status (service mode only): START_PENDING 2, RUNNING 4,
// STOP_PENDING 3, STOPPED 1, logged at verbose level as "Reporting service
// status <n>. Exit code= <c>" and sent to systemd as STATUS=, READY=1 and
// STOPPING=1 (platform/service_notify.h).
// Stop requests: SIGTERM and SIGINT (control code 1, stop) and SIGHUP (5,
// shutdown) reach service_control_handler on the stop-signal thread, in
// both run modes; the web route GET /control/stop calls request_stop.
#include <functional>
#include <memory>

#include "runtime/timedsem.h"
#include "server/server_context.h"
#include "web/host_control.h"
#include "web/web_context.h"

class http_korvelandine_server;
class update_checker;
class upnp_server;

// (state, exit code) of the service status.
using service_status_callback = std::function<void(int state, int exit_code)>;

// server_host: the record of the running program, which run_server fills
// while it starts the servers and stop_servers empties while it stops them,
// and what the web interface asks of the program (web/host_control.h).
//
//   servers         what lies below the web (server/server_context.h): the
//                   UPnP server (owned), the media provider, the video rescan
//   stop_semaphore  posted once per stop request (signal, key, web route);
//                   the main thread's wait loop takes it
//   control         the control HTTP server (web interface); owned; null
//                   when not running. Its workers use the provider, so it
//                   is stopped before the UPnP server
//   web             what the control server's handlers are handed; it
//                   outlives the control server
//   updater         the update checker (host/update_checker.h); owned; null
//                   when not running. Stopped first
//
// No lock: the pointers are set before the threads that read them start and
// cleared only after those threads were stopped. Only stop_servers empties
// the record, on every path out of run_server: the process's record lives
// as long as the process and its destructor never stops a server (at exit,
// the logger, the database lock and other statics may already be gone); it
// only reports a server that was left behind, and leaves it alone.
class server_host : public host_control {
public:
    server_host();
    ~server_host() override;
    server_host(const server_host&) = delete;
    server_host& operator=(const server_host&) = delete;

    // The process's record.
    static server_host& instance();

    server_context servers;
    pt::timedsem stop_semaphore{0};
    web_context web;
    std::unique_ptr<http_korvelandine_server> control;
    std::unique_ptr<update_checker> updater;

    // True when no server is recorded.
    bool empty() const { return servers.empty() && !control && !updater; }
    // The port of the control HTTP server; 0 while there is none.
    int config_port() const;

    // host_control: posts the stop semaphore once (any thread); the UPnP
    // settings applied again and the UPnP server restarted; one update check
    // by the running checker, else by one of its own (never started); the
    // run mode.
    void request_stop() override;
    bool restart_upnp_server() override;
    update_check_result check_for_update_now() override;
    bool runs_as_service() const override;
};

// The body of program and service mode (the run mode is set already): 0
// after an orderly stop, 1 when the initialisation or a server start failed.
int service_main();

// Starts the servers, waits for a stop request, stops them (see above).
// True after an orderly stop, and at once, starting nothing, when servers
// are recorded already; false when a start failed (everything started is
// stopped again and STOPPED with exit code 1 reported through `status`).
bool run_server(server_host& host, const service_status_callback& status);
// Stops and frees the servers recorded in the host and clears it.
void stop_servers(server_host& host);
// Gives the UPnP server the forced local address of the configuration, and
// its allowed addresses as the published configuration holds them at each
// request: a saved change of security/upnp_allowed_ips applies at once to
// its HTTP server and its SSDP listener, without a restart.
void apply_upnp_settings(upnp_server& server);
// Writes status.xml from the recorded servers, while the server runs (see
// status_file.h). Any thread: the crawler calls it when a crawl starts or ends.
void write_status_file();

// Reports a service state to the service manager (service mode only).
void report_service_status(int state, int exit_code);
// The exit code of the last STOPPED report (0 before any).
int reported_exit_code();
// A control code: 1 stop and 5 shutdown report STOP_PENDING and post the
// stop semaphore; 4 interrogate repeats the current state; any other code
// is logged as a warning.
void service_control_handler(int control_code);
