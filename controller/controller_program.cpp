/*
 * Runs the controller. run reads the command line and then opens the configuration page, starts or
 * stops the service, or runs the tray loop as the one controller holding the named event.
 * configure polls a status_checker until the service runs with a web port, offering to start it
 * first, and opens the page on localhost. run_tray builds the tray back end, icon,
 * service_commands, status_checker and release_notice, then lets the back end call pass until it
 * returns false. Teardown follows a fixed order: the checker, which was handed the tray, stops
 * first, pending commands finish, then the tray and back end go.
 */
#include "controller/controller_program.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "controller/controller_command_line.h"
#include "controller/release_notice.h"
#include "controller/service_commands.h"
#include "controller/status_checker.h"
#include "platform/headless_tray_backend.h"
#include "platform/message_box.h"
#include "platform/service_manager.h"
#include "platform/system_services.h"
#include "platform/systemd_service_backend.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/product.h"
#include "sdk/server_constants.h"
#include "utils/path_utils.h"

namespace {

const char* const start_question =
    "In order to be configured Korvelandine must be running. Do you want to start it now?";
const char* const start_failed =
    "Korvelandine could not be started. Uninstall and reinstall the software or contact the support.";
const char* const no_web_interface = "Korvelandine is running but has no web interface yet.";
const char* const web_interface_unknown = "The web interface of Korvelandine is not available yet.";

// Maps each picture id to its PNG under the install folder's icons/ and the text shown with it.
std::map<int, platform::tray_picture> tray_pictures() {
    const std::string folder = configuration::instance().install_folder() + "icons/";
    return {
        {CSystemTray::icon_running, {folder + "tray_running.png", "Korvelandine is running"}},
        {CSystemTray::icon_scanning, {folder + "tray_scanning.png", "Korvelandine is running and scanning its shares"}},
        {CSystemTray::icon_stopped, {folder + "tray_stopped.png", "Korvelandine is stopped"}},
    };
}

}  // namespace

controller_program::controller_program(backend_factory make_backend) : make_backend_(std::move(make_backend)) {}

controller_program::~controller_program() = default;

std::string controller_program::web_address(int port) { return "http://localhost:" + std::to_string(port) + "/"; }

void controller_program::select_service_data_folder() {
    auto backend = platform::make_service_backend();
    // System-wide data folders are used when the service back end is systemd's or the process runs
    // as root; otherwise the folders are left as they are.
    bool system = dynamic_cast<platform::systemd_service_backend*>(backend.get()) != nullptr || ::geteuid() == 0;
    if (system) set_system_data_folders(true);
}

void controller_program::set_checker_timing(int interval_ms, int settle_ms) {
    checker_interval_ms_ = interval_ms;
    checker_settle_ms_ = settle_ms;
}

int controller_program::run(int argc, const char* const* argv) {
    const controller_command_line line = read_controller_command_line(argc, argv);
    // An unreadable command line shows the usage in an error box and exits with 1.
    if (!line.valid) {
        platform::message_box(controller_usage(), product_name, platform::message_box_error);
        return 1;
    }
    if (line.configure) return configure();
    // --start-all starts the service and then goes on to run the controller; --start ends here.
    if (line.start || line.start_all) {
        service_start(service_name);  // the result is not looked at
        if (!line.start_all) return 0;
    }
    // created() is false when another process made the event first, which marks a running
    // controller.
    platform::named_event event(event_name);
    if (line.stop || line.stop_all) {
        service_stop(service_name);
        // --stop-all sets the event, which ends the running controller's loop in pass.
        if (line.stop_all) event.set();
        return 0;
    }
    if (!event.created()) return 0;  // a controller runs already
    return run_tray(event);
}

int controller_program::configure() {
    // No tray here: the checker only reads the service state and the status file.
    status_checker checker(nullptr, configuration::instance().status_file_path());
    checker.set_settle_time(checker_settle_ms_);
    auto running = [&] { return checker.last_state() == platform::service_running; };
    auto ready = [&] { return running() && checker.port() != 0; };
    // Running and status read but port 0 means the service has no web interface, so there is no
    // point in waiting.
    auto without_web = [&] { return running() && checker.status_read() && checker.port() == 0; };
    checker.check_service();
    if (!ready()) {
        if (without_web()) {
            platform::message_box(no_web_interface, product_name, platform::message_box_error);
            return 1;
        }
        if (platform::message_box(start_question, product_name, platform::message_box_question) !=
            platform::message_box_yes) {
            return 1;
        }
        service_start(service_name);
        bool started = false;
        // At most 20 polls, each after configure_poll_ms_, for the service to come up with a port.
        for (int i = 0; i < 20 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(configure_poll_ms_));
            checker.check_service();
            started = ready();
            if (!started && without_web()) {
                platform::message_box(no_web_interface, product_name, platform::message_box_error);
                return 1;
            }
        }
        if (!started) {
            platform::message_box(start_failed, product_name, platform::message_box_error);
            return 1;
        }
    }
    open_url(web_address(checker.port()));
    return 0;
}

int controller_program::run_tray(platform::named_event& event) {
    if (!log_path_.empty()) logger::instance().open(log_path_, log_info, false);
    if (make_backend_) backend_ = make_backend_();
    // Falls back to the headless back end when there is no factory or it returns null.
    if (!backend_) backend_ = std::make_unique<platform::headless_tray_backend>();
    LOG_INFO << product_name << " controller started (tray: " << backend_->kind() << ")";
    backend_->set_pictures(tray_pictures());
    tray_.create_icon(backend_.get(), product_name);
    tray_.set_icon(CSystemTray::icon_stopped);  // nothing without a tray
    // Retries the add when create_icon's was refused.
    if (tray_.removed()) tray_.show_icon();

    commands_ = std::make_unique<service_commands>();
    // The checker is handed the tray so it can change the picture from its own thread.
    checker_ = std::make_unique<status_checker>(&tray_, configuration::instance().status_file_path());
    checker_->set_interval(checker_interval_ms_);
    checker_->set_settle_time(checker_settle_ms_);
    checker_->start();
    release_ = std::make_unique<release_notice>(release_notice::default_path());
    release_->forget_stale();

    // The back end's loop calls pass with its wait time and stops when pass returns false.
    backend_->run([&](int wait_ms) { return pass(event, wait_ms); });

    // The checker is told to stop and waited for before it is destroyed, since it still touches
    // the tray.
    checker_->signal();
    checker_->waitfor();
    checker_.reset();
    commands_->finish();  // an "Exit" stops the service before the controller ends
    commands_.reset();
    tray_.destroy();
    backend_.reset();
    LOG_INFO << product_name << " controller stopped";
    return 0;
}

bool controller_program::pass(platform::named_event& event, int wait_ms) {
    int command = 0;
    // One command per pass; when a command is taken, the release check and the event wait are
    // skipped for that pass.
    if (backend_->take_command(command)) {
        switch (command) {
            case CSystemTray::command_exit:
                // Exit only queues the stop; it completes when commands_ finishes after the loop.
                commands_->post(service_commands::stop_service);
                return false;
            case CSystemTray::command_start_stop:
                // Toggles: a server judged ready is stopped, anything else is started.
                commands_->post(server_ready() ? service_commands::stop_service : service_commands::start_service);
                return true;
            case CSystemTray::command_home:
                home();
                return true;
            default:
                return true;
        }
    }
    release_->check();
    // A true from the wait, the event set by another process's --stop-all, ends the loop.
    return !event.wait(wait_ms);
}

bool controller_program::server_ready() const {
    // Running with a known port, or running with the status file read even if it gave port 0.
    return checker_->last_state() == platform::service_running && (checker_->port() != 0 || checker_->status_read());
}

void controller_program::home() {
    const int port = checker_->port();
    // Without a port there is no page to open, so an information box is shown instead.
    if (port == 0) {
        platform::message_box(web_interface_unknown, product_name, platform::message_box_info);
        return;
    }
    open_url(web_address(port));
}
