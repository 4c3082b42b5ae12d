#pragma once
// The controller's worker thread: once a second it asks the service
// manager for the state of the server's service, and while the service
// runs it follows status.xml (written by the server) for the web
// interface's control port and for whether the scan of the shares has
// finished. The tray icon shows the result:
//
//   service not running                 icon_stopped  (302)
//   running, scan finished              icon_running  (300)
//   running, scan in progress           icon_scanning (301)
//
// One check (check_service):
//   - running: the icon follows the flags; on the first check that finds
//     the service running, status.xml is read and watched (also when it
//     does not exist yet: it is read as soon as the server writes it);
//     on later checks one watcher step without waiting reports a changed
//     file (within the settle time of the watcher, 500 ms);
//   - any other state (or a failed query, state 0): not running, scan not
//     finished, status.xml no longer watched. The port keeps its value.
//
// status.xml: /status/config_port gives the port (1 when the element is
// missing; 0 means the server has no web interface yet), and
// /status/crawling_completed the scan flag ("1" or "true"; finished when
// the element is missing). A file that cannot be read or parsed changes
// nothing.
//
// Threads: the checker's thread writes the values, the controller's main
// thread reads them (atomics). check_service may also run on the caller's
// thread while the checker's own thread is not started ("configure").
// Owners stop it with signal() and waitfor() before deleting it.
#include <atomic>
#include <cstdint>
#include <string>

#include "sdk/filesystem_watcher.h"

class CSystemTray;

class status_checker : public filesystem_watcher {
public:
    // The tray may be null (no icon to change). status_path: the file to
    // follow (configuration::status_file_path()).
    status_checker(CSystemTray* tray, const std::string& status_path);
    ~status_checker() override;

    void check_service();
    void read_status_file();

    // The last service state (0 before the first check and after a failed query).
    uint32_t last_state() const { return last_state_.load(); }
    // The control port of status.xml; 0 until read, kept when the service stops.
    int port() const { return port_.load(); }
    bool running() const { return running_.load(); }
    bool scan_finished() const { return scan_finished_.load(); }
    // A status.xml was read since the service was last found running.
    bool status_read() const { return status_read_.load(); }
    const std::string& status_path() const { return status_path_; }

    // Milliseconds between two checks (1000).
    void set_interval(int msecs) { interval_ = msecs; }
    // The picture for these flags.
    static int icon_for(bool running, bool scan_finished);

protected:
    void execute() override;
    void on_file_changed(const std::string& path) override;

private:
    void show_icon();

    CSystemTray* tray_;
    const std::string status_path_;
    std::atomic<int> interval_{1000};
    bool watching_ = false;  // checker thread only
    std::atomic<int> port_{0};
    std::atomic<uint32_t> last_state_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> scan_finished_{false};
    std::atomic<bool> status_read_{false};
};
