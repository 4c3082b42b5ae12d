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

class server_context;

// (state, exit code) of the service status.
using service_status_callback = std::function<void(int state, int exit_code)>;

// The body of program and service mode (the run mode is set already): 0
// after an orderly stop, 1 when the initialisation or a server start failed.
int service_main();

// Starts the servers, waits for a stop request, stops them (see above).
// True after an orderly stop, and at once, starting nothing, when servers
// are recorded already; false when a start failed (everything started is
// stopped again and STOPPED with exit code 1 reported through `status`).
bool run_server(server_context& context, const service_status_callback& status);
// Stops and frees the servers recorded in the context and clears it.
void stop_servers(server_context& context);
// Posts the stop semaphore once. Any thread.
void request_stop();
// Gives the recorded UPnP server the allowed addresses and the forced
// local address of the configuration; nothing without one.
void apply_upnp_settings();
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
