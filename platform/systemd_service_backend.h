#pragma once
// Services as systemd units: /etc/systemd/system/<name>.service, driven by
// systemctl started with an argument vector (never a shell).
//
//   install     writes the unit (Description = display name, ExecStart = the
//               command line), "daemon-reload", and "enable" for auto start
//   uninstall   "stop --no-block", "disable", removes the unit, "daemon-reload"
//   start/stop  "start" / "stop" (systemd sends SIGTERM and waits)
//   query       "is-active --quiet": running (4) or stopped (1)
//   recovery    Restart=on-failure with RestartSec, and the start limit:
//               StartLimitIntervalSec = the reset period, StartLimitBurst =
//               restarts + 1; a single repeated restart has no start limit
//
// The unit runs as root, as the Windows service ran as LocalSystem; an
// installation that prefers a dedicated user adds User= and
// AmbientCapabilities=CAP_NET_BIND_SERVICE in a drop-in.
#include <string>
#include <vector>

#include "platform/service_backend.h"

namespace platform {

class systemd_service_backend : public service_backend {
public:
    explicit systemd_service_backend(const std::string& unit_folder = "/etc/systemd/system/");

    bool install(const service_config& config) override;
    bool uninstall(const std::string& name) override;
    bool start(const std::string& name) override;
    bool stop(const std::string& name) override;
    bool query(const std::string& name, service_status& status) override;
    bool set_recovery(const std::string& name, uint32_t reset_seconds,
                      const std::vector<failure_action>& actions) override;

    // The unit text for a service (pure; "" when the command line is empty).
    static std::string unit_text(const service_config& config);
    // The unit text with the failure actions put in place of earlier ones.
    static std::string with_recovery(const std::string& unit, uint32_t reset_seconds,
                                     const std::vector<failure_action>& actions);
    // One argument in systemd's ExecStart quoting ("%" and "$" doubled).
    static std::string quote_argument(const std::string& arg);

private:
    bool systemctl(const std::vector<std::string>& args);
    std::string unit_path(const std::string& name) const;

    std::string folder_;
};

}  // namespace platform
