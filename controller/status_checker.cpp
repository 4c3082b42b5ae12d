/*
 * Polls the service state on its own thread and keeps the tray icon and the atomic flags the main
 * thread reads up to date. On a change into the running state it reads status.xml and registers it
 * with the inherited watcher. While the state stays running, one watcher step lets
 * on_file_changed() reread the file. Any other state clears the flags and drops the watch.
 */
#include "controller/status_checker.h"

#include <tinyxml.h>

#include "controller/CSystemTray.h"
#include "platform/service_manager.h"
#include "runtime/logger.h"
#include "sdk/server_constants.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

status_checker::status_checker(CSystemTray* tray, const std::string& status_path)
    : tray_(tray), status_path_(status_path) {}

status_checker::~status_checker() {
    signal();
    waitfor();
}

int status_checker::icon_for(bool running, bool scan_finished) {
    if (!running) return CSystemTray::icon_stopped;
    return scan_finished ? CSystemTray::icon_running : CSystemTray::icon_scanning;
}

void status_checker::show_icon() {
    // The tray pointer may be null, and then only the flags change.
    if (tray_) tray_->set_icon(icon_for(running_.load(), scan_finished_.load()));
}

void status_checker::execute() {
    pt::set_thread_name("status_checker");
    while (!get_signaled()) {
        check_service();
        if (relax(interval_.load())) break;
    }
}

void status_checker::check_service() {
    platform::service_status status;
    service_query(service_name, status);  // a failed query leaves state 0
    const uint32_t state = status.current_state;
    // The new state is visible to the main thread before the icon changes.
    const uint32_t previous = last_state_.exchange(state);
    if (state == platform::service_running) {
        running_ = true;
        show_icon();
        // status.xml is reread only on a change into running, so a restarted service has its file
        // read again.
        if (previous == platform::service_running) {
            wait_step(0);
        } else {
            read_status_file();
            // watching_ stops the file from being added a second time; it is reset below, after
            // remove_all_files(), so the next start adds it again.
            if (!watching_) {
                add_file_may_be_missing(status_path_);
                watching_ = true;
            }
        }
    } else {
        running_ = false;
        // Clearing the scan flag makes a freshly started service show icon_scanning until
        // status.xml says otherwise: icon_for(true, false) gives icon_scanning.
        scan_finished_ = false;
        status_read_ = false;
        show_icon();
        remove_all_files();
        watching_ = false;
    }
}

void status_checker::read_status_file() {
    TiXmlDocument doc;
    if (!xml_load_file(doc, status_path_)) return;
    const std::string root = std::string("/") + status_root + "/";
    port_ = xml_get_text_int(xml_find_element(&doc, root + config_port_key), 1);
    scan_finished_ = xml_get_text_bool(xml_find_element(&doc, root + crawling_completed_key), true);
    // Set after port_ and scan_finished_, so a reader that sees status_read() true also sees the
    // values of this read.
    status_read_ = true;
    show_icon();
}

void status_checker::on_file_changed(const std::string& path) {
    if (path == status_path_) read_status_file();
}
