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
// The unit is of Type=notify: the program reports readiness and stopping
// (platform/service_notify.h), so systemd sees a failed start as a failure.
// It never runs as root (the Windows service ran as LocalSystem): install
// makes a system account named after the service (useradd --system, no
// login, home /var/lib/<name>) when there is none, and the unit runs as it
// with StateDirectory=<name> (systemd creates /var/lib/<name> and hands it
// over) and AmbientCapabilities=CAP_NET_BIND_SERVICE, the one privilege the
// web interface's first port (80) needs. When the account cannot be made,
// the unit asks for DynamicUser=yes instead. The media folders to share
// must be readable by that account.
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

    // The unit text for a service (pure; "" when the command line is empty),
    // running as `account` (no User= when empty), with DynamicUser=yes when
    // asked. The first form takes the service's file name as account.
    static std::string unit_text(const service_config& config);
    static std::string unit_text(const service_config& config, const std::string& account, bool dynamic_user);
    // The unit text with the failure actions put in place of earlier ones.
    static std::string with_recovery(const std::string& unit, uint32_t reset_seconds,
                                     const std::vector<failure_action>& actions);
    // One argument in systemd's ExecStart quoting ("%" and "$" doubled).
    static std::string quote_argument(const std::string& arg);

private:
    bool systemctl(const std::vector<std::string>& args);
    // True when the system account exists or was made.
    static bool ensure_account(const std::string& account);
    std::string unit_path(const std::string& name) const;

    std::string folder_;
};

}  // namespace platform
