#pragma once
// What the service functions (platform/service_manager.h) ask of a service
// manager: the systemd back end on a machine that runs systemd, the local
// service table elsewhere and in tests.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum service_state : uint32_t {
    service_stopped = 1,
    service_start_pending = 2,
    service_stop_pending = 3,
    service_running = 4,
};

// The service status record, with the fields of the Windows record.
struct service_status {
    uint32_t service_type = 0;
    uint32_t current_state = 0;  // a service_state, 0 when unknown
    uint32_t controls_accepted = 0;
    uint32_t win32_exit_code = 0;
    uint32_t service_specific_exit_code = 0;
    uint32_t check_point = 0;
    uint32_t wait_hint = 0;
    uint32_t process_id = 0;  // the supervising process, 0 when none
};

enum failure_action_type : int { action_none = 0, action_restart = 1 };

// What happens after the n-th failure of the service: actions[n - 1], the
// last action standing for every later failure. The failure count goes back
// to 0 after reset_seconds without a failure.
struct failure_action {
    int type = action_none;
    uint32_t delay_ms = 0;
};

struct service_config {
    std::string name;
    std::string display_name;
    std::string command_line;  // program path (quoted when it holds blanks) and arguments
    bool auto_start = false;   // started with the system
};

class service_backend {
public:
    virtual ~service_backend() = default;
    // False when a service of that name exists (names compare without case).
    virtual bool install(const service_config& config) = 0;
    // Asks a running service to stop (without waiting) and removes it; true
    // also when it was already scheduled for removal.
    virtual bool uninstall(const std::string& name) = 0;
    // True when the program was started.
    virtual bool start(const std::string& name) = 0;
    // Asks the service to stop (SIGTERM) and waits for its end; true when it stopped.
    virtual bool stop(const std::string& name) = 0;
    virtual bool query(const std::string& name, service_status& status) = 0;
    virtual bool set_recovery(const std::string& name, uint32_t reset_seconds,
                              const std::vector<failure_action>& actions) = 0;
};

// Service names become file and unit names: letters, digits, "_", "-",
// "." and "@" only, lower-cased (service names compare without case).
// "" for a name that cannot be used.
std::string service_file_name(const std::string& name);

}  // namespace platform
