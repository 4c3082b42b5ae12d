#pragma once
// The service manager of a machine without systemd (and of the tests): one
// record per service in a state folder.
//
//   <folder>/<name>.service  the record: display name, command line, start
//                            type, failure actions, the supervisor's pid and
//                            start time, the "scheduled for removal" mark
//   <folder>/<name>.pid      the pid of the running program (0 between runs)
//   <folder>/.lock           flock held while a record changes
//
// start() runs a small supervisor, detached from the caller (own session,
// standard streams on /dev/null, no descriptor of the caller), which starts
// the program from the command line (split by Windows rules, never through
// a shell; its environment is the caller's with KORVELANDINE_SERVICE set to
// the service's name, see platform/service_notify.h) and applies the
// failure actions when it ends with a non-zero status or by a signal:
// restart after the action's delay, or end. An exit
// status of 0 ends the service without a failure. stop() sends SIGTERM to
// the supervisor, which passes it to the program and ends with it.
//
// A pid is trusted only together with its start time, so a reused pid never
// counts as the service. "Auto start" is recorded; with no init system
// there is nothing that starts services at boot.
#include <string>
#include <vector>

#include "platform/service_backend.h"

namespace platform {

class local_service_table : public service_backend {
public:
    explicit local_service_table(const std::string& folder);

    // /var/lib/korvelandine/services/ for root, else
    // $XDG_STATE_HOME/korvelandine/services/ (default ~/.local/state/...).
    static std::string default_folder();

    bool install(const service_config& config) override;
    bool uninstall(const std::string& name) override;
    bool start(const std::string& name) override;
    bool stop(const std::string& name) override;
    bool query(const std::string& name, service_status& status) override;
    bool set_recovery(const std::string& name, uint32_t reset_seconds,
                      const std::vector<failure_action>& actions) override;

    // The stored configuration and failure actions; false when unknown.
    bool get_config(const std::string& name, service_config& config, uint32_t& reset_seconds,
                    std::vector<failure_action>& actions);

    // How long stop() waits for the service to end (default 30000 ms).
    void set_stop_timeout(int milliseconds) { stop_timeout_ms_ = milliseconds; }

private:
    std::string folder_;
    int stop_timeout_ms_ = 30000;
};

}  // namespace platform
