/*
 * Routes the service functions to a back end chosen anew at every call: the local service table
 * named by $KORVELANDINE_SERVICE_TABLE, then systemd when /run/systemd/system exists, else the
 * local table in its default folder. Each public function builds a fresh back end, so no state
 * survives between calls. Recovery settings given in days and minutes are turned into the seconds
 * and milliseconds that the failure actions carry.
 */
#include "platform/service_manager.h"

#include <cstdlib>

#include "platform/local_service_table.h"
#include "platform/systemd_service_backend.h"
#include "utils/path_utils.h"

namespace platform {

// Accepts at most 200 characters and no leading dot. Upper-case ASCII is lowered, and any
// character outside the allowed set rejects the whole name: "Kr.Server" gives "kr.server", and "kr
// server" gives "".
std::string service_file_name(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '.') return std::string();
    std::string out;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '@';
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (ok) {
            out += c;
        } else {
            return std::string();
        }
    }
    return out;
}

std::unique_ptr<service_backend> make_service_backend() {
    const char* table = std::getenv("KORVELANDINE_SERVICE_TABLE");
    if (table && *table) return std::make_unique<local_service_table>(table);
    if (folder_exists("/run/systemd/system")) return std::make_unique<systemd_service_backend>();
    return std::make_unique<local_service_table>(local_service_table::default_folder());
}

std::vector<failure_action> recovery_actions(int restart_delay_minutes, int restart_count) {
    std::vector<failure_action> actions;
    // Minutes become milliseconds: 2 gives 120000, and zero or a negative value gives no delay.
    uint32_t delay = restart_delay_minutes > 0 ? static_cast<uint32_t>(restart_delay_minutes) * 60000u : 0;
    if (restart_count == -1) {
        actions.push_back({action_restart, delay});
        return actions;
    }
    // Any count other than -1 ends with one "none" action: restart_count 3 gives restart, restart,
    // restart, none, while 0 or another negative count gives only none.
    for (int i = 0; i < restart_count; ++i) actions.push_back({action_restart, delay});
    actions.push_back({action_none, delay});
    return actions;
}

}  // namespace platform

using namespace platform;

bool service_install(const std::string& name, const std::string& display_name, const std::string& command_line,
                     bool /*interactive*/, bool auto_start, bool start_now) {
    auto backend = make_service_backend();
    service_config config;
    config.name = name;
    config.display_name = display_name;
    config.command_line = command_line;
    config.auto_start = auto_start;
    if (!backend->install(config)) return false;
    if (start_now) backend->start(name);  // the result is not looked at
    return true;
}

bool service_uninstall(const std::string& name) { return make_service_backend()->uninstall(name); }

bool service_start(const std::string& name) { return make_service_backend()->start(name); }

bool service_stop(const std::string& name) { return make_service_backend()->stop(name); }

bool service_query(const std::string& name, service_status& status) {
    status = service_status();
    return make_service_backend()->query(name, status);
}

bool service_is_running(const std::string& name) {
    service_status status;
    return service_query(name, status) && status.current_state == service_running;
}

bool service_set_recovery(const std::string& name, int reset_days, int restart_delay_minutes, int restart_count) {
    // One day is 86400 seconds; zero or negative days give 0.
    uint32_t reset = reset_days > 0 ? static_cast<uint32_t>(reset_days) * 86400u : 0;
    return make_service_backend()->set_recovery(name, reset, recovery_actions(restart_delay_minutes, restart_count));
}
