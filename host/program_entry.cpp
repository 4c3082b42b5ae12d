#include "host/program_entry.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "host/command_line.h"
#include "host/console_messages.h"
#include "host/first_run.h"
#include "host/korvelandine.h"
#include "platform/named_event.h"
#include "platform/service_manager.h"
#include "platform/service_notify.h"
#include "platform/stop_signal_watcher.h"
#include "platform/system_services.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/product.h"
#include "sdk/server_constants.h"
#include "utils/path_utils.h"

namespace {

// The service's data under /var/lib: as root, or when systemd made the
// state folder for the service's own account.
bool use_system_data_folders() {
    const char* state = std::getenv("STATE_DIRECTORY");
    return ::geteuid() == 0 || (state != nullptr && *state != '\0');
}

int install(bool automatic, bool silent) {
    // An earlier installation goes first; its program may take a moment to end.
    if (service_uninstall(service_name)) {
        platform::service_status st;
        for (int i = 0; i < 300 && service_query(service_name, st); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::string command_line = "\"" + module_path() + "\" --service";
    if (service_install(service_name, default_friendly_name, command_line, false, automatic, false)) {
        // One restart a minute after each failure; the count resets after a day.
        service_set_recovery(service_name, 1, 1, -1);
        if (!silent) std::cout << "Service successfully installed" << std::endl;
        return 0;
    }
    if (!silent) std::cout << "Could not install service" << std::endl;
    return 1;
}

int uninstall(bool silent) {
    if (service_uninstall(service_name)) {
        if (!silent) std::cout << "Service successfully uninstalled" << std::endl;
        return 0;
    }
    if (!silent) std::cout << "Could not uninstall service" << std::endl;
    return 1;
}

// 0 when the program may write its data; else the reason is on standard
// error and in the start log.
int check_data_folders() {
    configuration& config = configuration::instance();
    for (const std::string& folder : {config.data_folder(), config.app_data_folder()}) {
        const int error = folder_write_error(folder);
        if (error == 0) continue;
        const std::string line = unwritable_folder_line(folder, error);
        std::cerr << line << std::endl;
        LOG_FATAL << line;
        return 1;
    }
    return 0;
}

// The server's temporary files (request bodies, archives, pictures) go to
// a folder of the data folder: a run that was killed leaves them there, and
// the next one removes them here, while it holds the single-instance guard
// and before it makes any. The folder has a claim of its own, held for the
// run's life (utils/path_utils.h own_temp_folder): a second run on the same
// data folder whose guard is kept elsewhere (another lock folder) neither
// empties nor removes it. A folder under $TMPDIR, which no later run could
// tell from another program's, only when that folder cannot be had.
void use_own_temp_folder() {
    const std::string folder = configuration::instance().app_data_folder() + "temp/";
    std::string why;
    if (!own_temp_folder(folder, why)) {
        LOG_WARN << "Cannot keep temporary files in " << folder << " (" << why << "); using " << temp_folder();
    }
}

int run(int mode) {
    platform::named_event instance(std::string("Global\\") + product_name);
    // Another server runs: nothing is logged (the log is the other one's).
    if (!instance.created()) {
        if (mode == run_mode_program) std::cerr << already_running_line() << std::endl;
        return 1;
    }
    // The service itself is the running service: only a console program
    // asks. (A second service process is refused by the event above.)
    if (mode == run_mode_program && service_is_running(service_name)) {
        std::cerr << already_running_line() << std::endl;
        return 1;
    }
    if (check_data_folders() != 0) return 1;
    if (mode == run_mode_service && !platform::started_by_service_manager()) {
        // What the Windows service dispatcher answers a program started from a console.
        LOG_FATAL << "Could not start as a service. Error=1063";
        return 1;
    }
    use_own_temp_folder();
    const int result = service_main();
    // Gone while this run still holds the guard: the exit would remove the
    // folder of a run that starts right after.
    drop_temp_folder();
    return result;
}

}  // namespace

int korvelandine_main(int argc, char** argv) {
    // Before anything else (main's constructor did it already; a caller of
    // this function may have none): a stop request that comes during the
    // start is kept until the stop-signal thread takes it. Every thread
    // inherits the mask, so stop requests reach that thread only.
    platform::block_stop_signals();
    command_line_options options = read_command_line(argc, argv, std::cout);
    if (options.mode == run_mode_service && use_system_data_folders()) set_system_data_folders(true);
    // Only the server modes take stop requests on a thread of their own;
    // the others end the default way.
    if (options.mode != run_mode_program && options.mode != run_mode_service) platform::unblock_stop_signals();

    configuration& config = configuration::instance();
    config.set_dev(options.dev);
    // The folder first: a new installation has none yet.
    create_folder(config.app_data_folder());
    logger::instance().open(config.app_data_folder() + product_file_name + "_start.log", log_info, false);

    if (options.mode == run_mode_usage) return 1;
    int mode = apply_command_line(options);
    int result = 1;
    switch (mode) {
        case run_mode_version: {
            int major = 0, minor = 0, build = 0;
            get_own_version(major, minor, build);
            std::cout << major << "." << minor << "." << build << std::endl;
            result = 0;
            break;
        }
        case run_mode_install_auto:
        case run_mode_install_manual:
            result = install(mode == run_mode_install_auto, options.silent);
            break;
        case run_mode_uninstall:
            result = uninstall(options.silent);
            break;
        case run_mode_first_run:
            result = first_run(options.silent) ? 0 : 1;
            break;
        case run_mode_program:
        case run_mode_service:
            result = run(mode);
            break;
        default:
            break;
    }
    logger::instance().close();
    return result;
}
