#pragma once
// Installing, starting, stopping and querying the server's system service.
//
// Linux form: the functions go to one of two back ends.
//   - $KORVELANDINE_SERVICE_TABLE set: the local service table in that
//     folder (tests use this; nothing touches the real service manager).
//   - Else, when /run/systemd/system exists: systemd, through a unit file in
//     /etc/systemd/system and systemctl run with an argument vector.
//   - Else: the local service table in its default folder.
// Interactive services do not exist on Linux: the flag is ignored.
//
// None of these throws.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/service_backend.h"

namespace platform {

// The back end for the calling environment (chosen anew at every call).
std::unique_ptr<service_backend> make_service_backend();

// The actions of service_set_recovery: restart_count -1 gives one restart
// after delay_minutes; otherwise restart_count restarts followed by one
// "none", each with that delay.
std::vector<failure_action> recovery_actions(int restart_delay_minutes, int restart_count);

}  // namespace platform

bool service_install(const std::string& name, const std::string& display_name, const std::string& command_line,
                     bool interactive, bool auto_start, bool start_now);
bool service_uninstall(const std::string& name);
bool service_start(const std::string& name);
bool service_stop(const std::string& name);
// Clears the record, then fills it; false when the service is unknown.
bool service_query(const std::string& name, platform::service_status& status);
// True when the query succeeds and the state is running (4).
bool service_is_running(const std::string& name);
// Failure actions: counts reset after reset_days * 86400 s; see recovery_actions.
bool service_set_recovery(const std::string& name, int reset_days, int restart_delay_minutes, int restart_count);
