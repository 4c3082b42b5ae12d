/*
 * Turns a service configuration into a systemd unit file and drives that unit through systemctl.
 * install finds the unit path, reuses or makes a system account, writes the unit text, reloads
 * systemd and, for auto start, enables the unit. uninstall, start, stop, query and set_recovery
 * each fail at once when the unit file is not under folder_. The static builders unit_text,
 * quote_argument and with_recovery only make text, and set_recovery runs an existing unit through
 * with_recovery before reloading. systemctl and useradd are started with argument vectors and
 * count as successful only when they started and exited with status 0.
 */
#include "platform/systemd_service_backend.h"

#include <pwd.h>
#include <unistd.h>

#include "platform/process.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace platform {

// with_trailing_separator lets unit_path append the file name directly.
systemd_service_backend::systemd_service_backend(const std::string& unit_folder)
    : folder_(with_trailing_separator(unit_folder)) {}

// Wraps the argument in double quotes. A quote or backslash gets a backslash, and newline and tab
// become the escapes \n and \t. "%" and "$" are doubled so systemd does not expand them as
// specifiers or variables. Example: a$b%c becomes "a$$b%%c".
std::string systemd_service_backend::quote_argument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '%':
                out += "%%";
                break;
            case '$':
                out += "$$";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

std::string systemd_service_backend::unit_text(const service_config& config) {
    // Takes the service's file name as the account and asks for a real one, so no DynamicUser key
    // is written.
    return unit_text(config, service_file_name(config.name), false);
}

std::string systemd_service_backend::unit_text(const service_config& config, const std::string& account,
                                               bool dynamic_user) {
    // Each split argument is quoted again, so an argument holding blanks stays one ExecStart word.
    // A command line that gives no arguments yields "" and no unit.
    std::vector<std::string> argv = split_command_line_arguments(config.command_line);
    if (argv.empty()) return std::string();
    std::string exec;
    for (const std::string& a : argv) {
        if (!exec.empty()) exec += ' ';
        exec += quote_argument(a);
    }
    // Never root: the account named after the service, with its state
    // folder /var/lib/<name> made and handed to it by systemd, and the one
    // privilege the web interface's first port (80) needs.
    std::string account_keys;
    if (!account.empty()) {
        account_keys = "User=" + account + "\nGroup=" + account + "\n";
        if (dynamic_user) account_keys += "DynamicUser=yes\n";
        account_keys += "StateDirectory=" + account + "\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n";
    }
    std::string description;
    // A line break in the display name would end the Description line and begin a new key, so line
    // breaks become spaces.
    for (char c : config.display_name) description += (c == '\n' || c == '\r') ? ' ' : c;
    return "[Unit]\n"
           "Description=" +
           description +
           "\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" +
           exec + "\n" + account_keys +
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Only the leading run of restart actions counts, and the first other action ends it. RestartSec
// is the last counted delay in whole seconds, rounded up. When every action is a restart, the last
// one repeats forever and StartLimitIntervalSec=0 lifts the limit. Otherwise restarts + 1 starts
// are allowed within reset_seconds. Example: restart 1500 ms, restart 60000 ms, then none, with
// reset 86400, gives Restart=on-failure, RestartSec=60, StartLimitIntervalSec=86400 and
// StartLimitBurst=3. With no leading restart no keys are written, so earlier settings are only
// removed.
std::string systemd_service_backend::with_recovery(const std::string& unit, uint32_t reset_seconds,
                                                   const std::vector<failure_action>& actions) {
    int restarts = 0;
    uint32_t delay_ms = 0;
    bool repeat = false;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (actions[i].type != action_restart) break;
        ++restarts;
        delay_ms = actions[i].delay_ms;
        if (i + 1 == actions.size()) repeat = true;  // the last action repeats
    }
    std::string unit_keys, service_keys;
    if (restarts > 0) {
        service_keys = "Restart=on-failure\nRestartSec=" + std::to_string((delay_ms + 999) / 1000) + "\n";
        if (repeat) {
            unit_keys = "StartLimitIntervalSec=0\n";
        } else {
            unit_keys = "StartLimitIntervalSec=" + std::to_string(reset_seconds) +
                        "\nStartLimitBurst=" + std::to_string(restarts + 1) + "\n";
        }
    }
    std::string out;
    // Earlier restart and start-limit lines are dropped wherever they are, so the new keys replace
    // them and are not added beside them. The new keys go right after the [Unit] and [Service]
    // headers.
    for (const std::string& line : str_utils::split(unit, "\n")) {
        if (str_utils::starts_with(line, "Restart=") || str_utils::starts_with(line, "RestartSec=") ||
            str_utils::starts_with(line, "StartLimitIntervalSec=") ||
            str_utils::starts_with(line, "StartLimitBurst=")) {
            continue;
        }
        if (!line.empty() && line[0] == '[' && !out.empty()) out += "\n";
        out += line + "\n";
        if (line == "[Unit]") out += unit_keys;
        if (line == "[Service]") out += service_keys;
    }
    return out;
}

// "" when the name gives no file name, and every caller treats that as failure.
std::string systemd_service_backend::unit_path(const std::string& name) const {
    std::string file = service_file_name(name);
    return file.empty() ? std::string() : folder_ + file + ".service";
}

bool systemd_service_backend::systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    spawn_result r = spawn_program(argv, true, true);
    // is-active exits nonzero for a unit that is not active, and query relies on that to read
    // false here.
    return r.started && r.exit_status == 0;
}

bool systemd_service_backend::ensure_account(const std::string& account) {
    // An existing account is reused. Otherwise useradd makes a system account with its own group,
    // the home /var/lib/<account> without creating it, and a no-login shell. After useradd exits 0
    // the account is looked up again to confirm it exists.
    if (::getpwnam(account.c_str()) != nullptr) return true;
    spawn_result r = spawn_program({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                                    "/var/lib/" + account, "--shell", "/usr/sbin/nologin", account},
                                   true, true);
    return r.started && r.exit_status == 0 && ::getpwnam(account.c_str()) != nullptr;
}

bool systemd_service_backend::install(const service_config& config) {
    std::string path = unit_path(config.name);
    // An existing unit is never overwritten, so installing twice fails.
    if (path.empty() || file_exists(path)) return false;
    std::string account = service_file_name(config.name);
    // Without a system account of its own (useradd failed), systemd makes a
    // dynamic one for each run.
    std::string text = unit_text(config, account, !ensure_account(account));
    if (text.empty() || !replace_file(path, text)) return false;
    // The reload must come before enable so that systemd knows the new unit. If the reload or
    // enable fails, the written file stays on disk.
    if (!systemctl({"daemon-reload"})) return false;
    if (config.auto_start && !systemctl({"enable", service_file_name(config.name) + ".service"})) return false;
    return true;
}

bool systemd_service_backend::uninstall(const std::string& name) {
    std::string path = unit_path(name);
    if (path.empty() || !file_exists(path)) return false;
    std::string unit = service_file_name(name) + ".service";
    // The results of stop and disable are ignored, so a unit that will not stop is still removed.
    // --no-block keeps uninstall from waiting for the program to end. Only a failed unlink makes
    // uninstall fail.
    systemctl({"stop", "--no-block", unit});
    systemctl({"disable", unit});
    if (::unlink(path.c_str()) != 0) return false;
    systemctl({"daemon-reload"});
    return true;
}

bool systemd_service_backend::start(const std::string& name) {
    std::string path = unit_path(name);
    if (path.empty() || !file_exists(path)) return false;
    return systemctl({"start", service_file_name(name) + ".service"});
}

bool systemd_service_backend::stop(const std::string& name) {
    std::string path = unit_path(name);
    if (path.empty() || !file_exists(path)) return false;
    return systemctl({"stop", service_file_name(name) + ".service"});
}

bool systemd_service_backend::query(const std::string& name, service_status& status) {
    // The status is reset first, so a missing unit also leaves default fields.
    status = service_status();
    std::string path = unit_path(name);
    if (path.empty() || !file_exists(path)) return false;
    status.service_type = 0x10;
    // Any nonzero result of is-active, or a systemctl that did not start, is reported as stopped.
    status.current_state =
        systemctl({"is-active", "--quiet", service_file_name(name) + ".service"}) ? service_running : service_stopped;
    return true;
}

bool systemd_service_backend::set_recovery(const std::string& name, uint32_t reset_seconds,
                                           const std::vector<failure_action>& actions) {
    std::string path = unit_path(name);
    if (path.empty() || !file_exists(path)) return false;
    std::string unit = read_text_file(path);
    // An empty or unreadable unit text counts as failure and is not rewritten.
    if (unit.empty() || !replace_file(path, with_recovery(unit, reset_seconds, actions))) return false;
    return systemctl({"daemon-reload"});
}

}  // namespace platform
