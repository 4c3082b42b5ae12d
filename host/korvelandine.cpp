#include "host/korvelandine.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "crawler/deletion_settler.h"
#include "host/command_line.h"
#include "host/console_messages.h"
#include "host/status_file.h"
#include "host/update_checker.h"
#include "http/access_control.h"
#include "library/CppSQLite3DB.h"
#include "library/another_programs_lock.h"
#include "library/media_database.h"
#include "library/sort_keys.h"
#include "media_types/file_type.h"
#include "online/external_ip.h"
#include "platform/console_keys.h"
#include "platform/service_notify.h"
#include "platform/stop_signal_watcher.h"
#include "platform/system_services.h"
#include "provider/media_provider.h"
#include "provider/media_server.h"
#include "runtime/ipaddress.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/configuration_watcher.h"
#include "sdk/didl_logging.h"
#include "sdk/label_manager.h"
#include "sdk/product.h"
#include "server/server_operations.h"
#include "upnp/handler_download.h"
#include "upnp/upnp_server.h"
#include "utils/deletion_journal.h"
#include "web/http_korvelandine_server.h"

namespace {

status_file g_status;
std::atomic<int> g_service_state{0};
std::atomic<int> g_exit_code{0};

// Opens the configured log; when that file cannot be opened, the default
// log of the data folder, so that the run is never without a log.
void open_configured_log(const config_values& v) {
    logger& log = logger::instance();
    if (log.open(v.general.logging_filename, v.general.logging_level, true)) return;
    const std::string reason = std::strerror(errno);
    std::string fallback = configuration::instance().log_file_path();
    std::cerr << "Could not open the log file " << v.general.logging_filename << ": " << reason << "; logging to "
              << fallback << std::endl;
    if (!log.open(fallback, v.general.logging_level, true)) {
        std::cerr << "Could not open the log file " << fallback << ": " << std::strerror(errno) << std::endl;
    }
    LOG_ERROR << "Could not open the log file " << v.general.logging_filename << ": " << reason;
}

// The line that tells a person at the console that the server is ready.
void print_ready_line(server_host& host) {
    upnp_server* upnp = host.servers.upnp.get();
    if (current_run_mode() != run_mode_program || upnp == nullptr) return;
    int major = 0, minor = 0, build = 0;
    get_own_version(major, minor, build);
    ready_report r;
    r.version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
    r.address = pt::iptostring(upnp->get_local_address()).str();
    r.port = upnp->get_port();
    if (host.config_port() > 0) r.web_port = host.config_port();
    r.log_path = logger::instance().path();
    std::cout << ready_line(r) << std::endl;
}

// The initialisation of service_main; throws when the run must not go on.
void initialise() {
    configuration& config = configuration::instance();
    const std::string config_path = config.config_file_path();
    bool defaults_used = config.load_from(config_path, true);
    // This process holds the instance lock (program_entry.cpp, run): no
    // other saves into the data folder.
    config.remove_save_leftovers();
    auto cfg = config.values();
    open_configured_log(*cfg);
    if (defaults_used) LOG_WARN << "Could not load configuration file " << config_path << ". Used default settings.";
    LOG_VERBOSE << "Logging initialized in " << configuration::log_level_name(cfg->general.logging_level);
    // The load named them in the start log; the owner reads this one.
    config.warn_of_unread_addresses();
    set_didl_logging(cfg->general.logging_didl);

    if (!label_manager::load_language(cfg->general.locale)) {
        LOG_FATAL << "Could not load language file";
        throw std::runtime_error("language file");
    }
    LOG_INFO << (current_run_mode() == run_mode_service ? "Running in service mode" : "Running in program mode");

    // A new data folder gets the profiles shipped with the program.
    const std::string profiles = config.profiles_file_path();
    install_default_profiles(profiles, config.install_folder() + "profiles.xml");
    LOG_VERBOSE << "Loading profiles";
    std::string why;
    if (!load_profiles(profiles, &why)) {
        LOG_FATAL << "Could not load profiles from " << profiles;
        // The log may be a file nobody looks at: the console says it too.
        if (current_run_mode() == run_mode_program) std::cerr << unreadable_file_line(profiles, why) << std::endl;
        throw std::runtime_error("profiles");
    }
}

// Builds the control HTTP server and binds it to the first free port of
// network/http_config_ports; false (fatal logged) when none binds. The
// server stays recorded for stop_servers either way; its thread starts
// once the UPnP server runs.
bool bind_control_server(server_host& host) {
    auto cfg = configuration::get();
    LOG_VERBOSE << "Binding HTTP control server";
    host.control = std::make_unique<http_korvelandine_server>(host.web);
    if (!host.control->bind(cfg->network.http_config_ports)) {
        LOG_FATAL << "HTTP config server could not be binded using ports "
                  << str_utils::join(cfg->network.http_config_ports, ";") << ". Aborting!";
        return false;
    }
    return true;
}

// Builds and starts the UPnP server with the MediaServer device; false
// (fatal logged) when it cannot start. What was built stays recorded for
// stop_servers.
// library_locked: the start found the database locked by another program;
// the crawler completes it and makes the default shares once it is free.
bool start_upnp_server(server_context& servers, media_server*& device, bool library_locked) {
    auto cfg = configuration::get();
    LOG_VERBOSE << "Building UPNP server";
    servers.upnp = std::make_unique<upnp_server>();
    upnp_server* server = servers.upnp.get();
    server->set_upnp_ports(cfg->network.http_upnp_ports);

    LOG_VERBOSE << "Building UPNP services";
    auto provider = std::make_unique<media_provider>(server, cfg->general.database_filename, !library_locked);
    // The library crawler reports its state to status.xml.
    provider->crawler().set_status_writer([] { write_status_file(); });
    if (library_locked) {
        provider->crawler().set_start_work([](media_database& db) { return create_default_shares(db); });
    }
    servers.provider = provider.get();

    LOG_VERBOSE << "Building UPNP device";
    auto made = std::make_unique<media_server>(server, cfg->general.uuid, std::move(provider));
    device = made.get();
    server->add_device(std::move(made), true);
    server->add_handler_factory([](upnp_server* s) { return std::make_unique<handler_download>(s); });
    apply_upnp_settings(*server);

    if (!server->start()) {
        LOG_FATAL << "UPNP server could not be started. Aborting!";
        return false;
    }
    return true;
}

// Waits for a stop request: the semaphore, or in program mode a key.
void wait_for_stop(server_host& host) {
    std::unique_ptr<platform::console_keys> keys;
    if (current_run_mode() == run_mode_program) {
        keys = std::make_unique<platform::console_keys>();
        if (keys->active()) std::cout << "Hit any key to stop " << product_name << "..." << std::flush;
    }
    for (;;) {
        if (host.stop_semaphore.wait(100)) {
            LOG_INFO << "Stop signal received. Terminating.";
            return;
        }
        if (keys && keys->key_pressed()) {
            keys.reset();  // the terminal as it was
            std::cout << "\nStopping server...\n" << std::flush;
            return;
        }
    }
}

void remove_status_file() {
    if (!g_status.disable_and_remove()) {
        LOG_ERROR << "Could not delete " << configuration::instance().status_file_path();
    }
}

}  // namespace

// ---------------------------------------------------------------------------

server_host::server_host() : web(servers, *this, configuration::instance(), label_manager::table()) {
    // The external address answered by the web interface (asked only when needed).
    web.external_address = [] { return external_ip::get(); };
}

server_host::~server_host() {
    // Servers still recorded here were not stopped by the host: stopping them
    // now would touch statics that are already destroyed. Say so and leave
    // them to the end of the process.
    if (empty()) return;
    std::fputs("server_host: servers left running at exit\n", stderr);
    (void)servers.upnp.release();
    (void)control.release();
    (void)updater.release();
}

server_host& server_host::instance() {
    static server_host host;
    return host;
}

int server_host::config_port() const { return control ? control->get_port() : 0; }

void server_host::request_stop() { stop_semaphore.post(); }

bool server_host::restart_upnp_server() {
    upnp_server* server = servers.upnp.get();
    if (server == nullptr) return false;
    apply_upnp_settings(*server);
    return server->restart();
}

update_check_result server_host::check_for_update_now() {
    if (updater) return updater->check();
    update_checker once;  // never started: only its check runs, here
    return once.check();
}

bool server_host::runs_as_service() const { return current_run_mode() == run_mode_service; }

void report_service_status(int state, int exit_code) {
    if (current_run_mode() != run_mode_service) return;
    LOG_VERBOSE << "Reporting service status " << state << ". Exit code= " << exit_code;
    g_service_state = state;
    if (state == 1) g_exit_code = exit_code;
    switch (state) {
        case 2:
            platform::notify_service_manager("STATUS=Starting");
            break;
        case 4:
            platform::notify_service_manager("READY=1\nSTATUS=Running");
            break;
        case 3:
            platform::notify_service_manager("STOPPING=1\nSTATUS=Stopping");
            break;
        case 1:
            platform::notify_service_manager(exit_code == 0 ? std::string("STATUS=Stopped")
                                                            : "STATUS=Stopped after a failure (exit code " +
                                                                  std::to_string(exit_code) + ")");
            break;
        default:
            break;
    }
}

int reported_exit_code() { return g_exit_code.load(); }

void service_control_handler(int control_code) {
    LOG_DEBUG << "Processing service Opcode " << control_code;
    switch (control_code) {
        case 1:  // stop
        case 5:  // shutdown
            report_service_status(3, 0);
            server_host::instance().request_stop();
            break;
        case 4: {  // interrogate
            int state = g_service_state.load();
            if (state != 0) report_service_status(state, state == 1 ? g_exit_code.load() : 0);
            break;
        }
        default:
            LOG_WARN << "Received unknown service control code:" << control_code;
            break;
    }
}

void apply_upnp_settings(upnp_server& server) {
    auto cfg = configuration::get();
    // The list as the settings hold it now: a saved change applies at once.
    server.set_allowed_ips_source([] {
        std::shared_ptr<const config_values> now = configuration::get();
        return std::shared_ptr<const string_list>(now, &now->security.upnp_allowed_ips);
    });
    server.set_forced_address(cfg->network.forced_local_ip);
}

void write_status_file() {
    g_status.write([] {
        server_host& host = server_host::instance();
        status_values v;
        v.config_port = host.config_port();
        v.crawling_completed = host.servers.provider == nullptr || host.servers.provider->crawler().idle();
        return v;
    });
}

void stop_servers(server_host& host) {
    // No wait for a lock on the media database outlasts a step from here:
    // a request or the crawler waiting for another program's lock ends with
    // the stop instead of holding it up (its write fails as it would after
    // the busy time-out; the crawler leaves what it could not mark to a full
    // crawl at the next start).
    CppSQLite3DB::give_up_waits(true);
    // Every server hears of the stop at once and ends side by side with the
    // others (the SSDP bye-bye goes out while the HTTP servers stop their
    // workers); each is then waited for and freed in the order below.
    if (host.updater) host.updater->signal();
    if (host.control) host.control->signal();
    if (host.servers.upnp) host.servers.upnp->signal_servers();
    if (host.updater) {
        host.updater->waitfor();
        host.updater.reset();
    }
    // The control server's workers use the provider: they go first.
    if (host.control) {
        host.control->waitfor();
        host.control.reset();
    }
    server_context& servers = host.servers;
    stop_video_rescan(servers);
    if (servers.upnp) {
        upnp_server* server = servers.upnp.get();
        server->waitfor();
        server->stop_servers();
        // The provider goes with the device: no reader may find it after this.
        servers.provider = nullptr;
        servers.upnp.reset();
    }
    servers.provider = nullptr;
    CppSQLite3DB::give_up_waits(false);
}

bool run_server(server_host& host, const service_status_callback& status) {
    if (!host.empty()) return true;
    try {
        auto cfg = configuration::get();
        LOG_VERBOSE << "Checking database file and if shares exist";
        // The ports open whoever holds the database: the start waits for
        // another program's lock once, as long as the open does; what it
        // cannot do then is left to the crawler.
        bool library_locked = false;
        {
            media_database db;
            db.open(cfg->general.database_filename, true, false);
            library_locked = db.locked_out();
            if (!library_locked) {
                db.connection().setBusyTimeout(media_database::open_lock_wait_ms);
                db.connection().forget_refusal();
                library_locked = !create_default_shares(db) && db.connection().lock_refused();
                if (library_locked && db.locked_by_another_program()) another_programs_lock::met(db.path());
            }
            // What the deletions of a run that ended left half done, settled
            // before anything is served (crawler/deletion_settler.h).
            deletion_settler(
                deletion_journal::of(deletion_journal::folder_of(configuration::instance().app_data_folder())))
                .at_start(db);
        }
        set_mute_prefixes(cfg->navigation.mute_prefixes);
        // "subnet" in the web interface's address lists also admits the
        // server's own external address (asked only when needed).
        set_external_address_source([] { return external_ip::get(); });

        media_server* device = nullptr;
        if (!bind_control_server(host) || !start_upnp_server(host.servers, device, library_locked)) {
            stop_servers(host);
            if (status) status(1, 1);
            return false;
        }

        LOG_VERBOSE << "Starting HTTP control server";
        host.control->start();
        device->set_presentation_url("http://%s:" + std::to_string(host.config_port()) + "/");
        host.updater = std::make_unique<update_checker>();
        host.updater->start();

        LOG_INFO << "All servers started. Waiting for events.";
        if (status) status(4, 0);
        g_status.enable(configuration::instance().status_file_path());
        write_status_file();
        print_ready_line(host);

        wait_for_stop(host);

        if (status) status(3, 0);
        remove_status_file();
        stop_servers(host);
        remove_status_file();
        if (status) status(1, 0);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR << "Error while running the servers: " << e.what();
    } catch (...) {
        LOG_ERROR << "Unknown error while running the servers";
    }
    remove_status_file();
    stop_servers(host);
    if (status) status(1, 1);
    return false;
}

int service_main() {
    // The service control handler: stop requests arrive as signals.
    platform::stop_signal_watcher signals([](int sig) { service_control_handler(sig == SIGHUP ? 5 : 1); });
    signals.start();
    report_service_status(2, 0);

    try {
        initialise();
    } catch (...) {
        LOG_FATAL << "Error during initialization phase. Aborting!";
        report_service_status(1, 1);
        return 1;
    }

    configuration& config = configuration::instance();
    LOG_VERBOSE << "Starting configuration file change watcher";
    configuration_watcher watcher;
    watcher.add_file(config.config_file_path());
    watcher.add_file(config.profiles_file_path());
    watcher.start();

    bool ok = run_server(server_host::instance(), report_service_status);

    watcher.signal();
    watcher.waitfor();
    signals.signal();
    signals.waitfor();
    return ok ? 0 : 1;
}
