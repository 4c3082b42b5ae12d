#pragma once
// The tray controller: its entry (run) and main loop.
//
// One action per start, from the command line (controller_command_line.h):
//   --configure   opens the web interface in the browser ("http://localhost:
//                 <port>/"); when the service does not run, or has not yet
//                 said its port, asks whether to start it and waits up to
//                 20 checks 500 ms apart. Exit 0 when the browser was
//                 started, else 1. A server that runs but reports port 0
//                 has no web interface yet: that is said, exit 1.
//   --start       starts the service; exit 0.
//   --start-all   starts the service, then runs as the tray controller.
//   --stop        stops the service; exit 0.
//   --stop-all    stops the service and asks a running controller to quit.
//   (none)        runs as the tray controller, unless one runs already
//                 (exit 0).
// A command line that cannot be read: the usage as an error message, exit 1.
//
// The tray controller shows the icon (CSystemTray) that the status checker
// keeps in step with the service and status.xml, and answers the menu:
//   "Home"              opens the web interface at the checker's port (the
//                       server has none yet while the port is 0: said so)
//   "Start/Stop server" stops the service when it runs and has written its
//                       status (a port or status.xml read), else starts it
//   "Exit"              stops the service and ends the controller
// It ends also when another process sets the named event
// "Global\KorvelandineController" (--stop-all), leaving the service alone.
// A downloaded installer is announced, never run (release_notice.h).
// Service starts and stops asked from the menu run on a thread of their own
// (service_commands.h), so the icon stays responsive; they are finished
// before the controller ends.
//
// Where the controller looks: the service's data folder holds status.xml
// and the installer. That is /var/lib/korvelandine/ when the service runs
// under systemd or the controller runs as root, else the user's data
// folder (the local service table starts the server as this user); as
// everywhere, $KORVELANDINE_APPDATA overrides.
#include <functional>
#include <memory>
#include <string>

#include "controller/CSystemTray.h"
#include "platform/named_event.h"
#include "platform/tray_backend.h"

class status_checker;
class service_commands;
class release_notice;

class controller_program {
public:
    using backend_factory = std::function<std::unique_ptr<platform::tray_backend>()>;

    // The tray back end comes from the factory when the controller runs as
    // the tray (null, or no factory: the headless icon).
    explicit controller_program(backend_factory make_backend);
    ~controller_program();
    controller_program(const controller_program&) = delete;
    controller_program& operator=(const controller_program&) = delete;

    // The program: argv[0] is the program's name. The exit code.
    int run(int argc, const char* const* argv);

    static constexpr const char* event_name = "Global\\KorvelandineController";
    // "http://localhost:<port>/"
    static std::string web_address(int port);
    // Chooses the data folder of the service (see above), before anything
    // reads a path.
    static void select_service_data_folder();

    // Where the tray controller logs (the logger's path: "stdout" for the
    // console); empty: the log is left as it is. One-shot actions never
    // open it: their messages go to stderr or a dialog.
    void set_log(const std::string& path) { log_path_ = path; }

    // Tests: the wait between the "configure" checks (500 ms), the status
    // checker's interval (1000 ms) and settle time (500 ms).
    void set_configure_poll(int msecs) { configure_poll_ms_ = msecs; }
    void set_checker_timing(int interval_ms, int settle_ms);

    // The tray, while run() runs as the tray controller (tests).
    CSystemTray& tray() { return tray_; }

private:
    int configure();
    int run_tray(platform::named_event& event);
    bool pass(platform::named_event& event, int wait_ms);
    bool server_ready() const;
    void home();

    backend_factory make_backend_;
    std::string log_path_;
    int configure_poll_ms_ = 500;
    int checker_interval_ms_ = 1000;
    int checker_settle_ms_ = 500;

    CSystemTray tray_;
    std::unique_ptr<platform::tray_backend> backend_;
    std::unique_ptr<status_checker> checker_;
    std::unique_ptr<service_commands> commands_;
    std::unique_ptr<release_notice> release_;
};
