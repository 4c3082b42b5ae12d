/*
 * Starts programs through a starter that can be replaced, opens URLs, reads registry default
 * values, writes registered binary resources to files, and reports version numbers, OS flags and a
 * small pseudo-random sequence. The starter hook is guarded by a mutex and the resource lookup is
 * atomic, so either can be swapped while other threads use them. The OS flags keep their defaults
 * until compute_os_flags runs. The random sequence keeps one mutex-guarded state, seeded by
 * seed_random_number or from the clock on first use.
 */
#include "platform/system_services.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/CkrRegistryHelper.h"
#include "platform/os_version.h"
#include "platform/process.h"
#include "runtime/logger.h"
#include "utils/file_utils.h"

#ifndef KR_VERSION_MAJOR
#define KR_VERSION_MAJOR 0
#define KR_VERSION_MINOR 0
#define KR_VERSION_PATCH 0
#define KR_VERSION_TWEAK 0
#endif

namespace {

std::mutex& starter_lock() {
    static std::mutex m;
    return m;
}

program_starter& starter_hook() {
    static program_starter hook;
    return hook;
}

// The result tells only whether the program started: a waited program that ends with a non-zero
// status still gives true and is logged verbosely.
bool real_start(const std::vector<std::string>& argv, bool wait, bool hidden, int* exit_status) {
    platform::spawn_result r = platform::spawn_program(argv, wait, hidden);
    if (exit_status) *exit_status = r.exit_status;
    if (!r.started) {
        LOG_WARN << "Could not start " << argv[0] << ": " << std::strerror(r.error);
    } else if (wait && r.exit_status != 0) {
        LOG_VERBOSE << argv[0] << " ended with status " << r.exit_status;
    }
    return r.started;
}

std::atomic<binary_resource_lookup> resource_lookup{nullptr};

os_flags& flags() {
    static os_flags f;
    return f;
}

}  // namespace

void set_program_starter(program_starter starter) {
    std::lock_guard<std::mutex> guard(starter_lock());
    starter_hook() = std::move(starter);
}

bool run_program(const std::vector<std::string>& argv, bool wait, bool hidden, int* exit_status) {
    // exit_status is -1 unless the starter sets it; an empty argv or an empty program name runs
    // nothing.
    if (exit_status) *exit_status = -1;
    if (argv.empty() || argv[0].empty()) return false;
    // The hook is copied under the lock and called outside it, so a long-running starter does not
    // hold up set_program_starter or other callers.
    program_starter hook;
    {
        std::lock_guard<std::mutex> guard(starter_lock());
        hook = starter_hook();
    }
    return hook ? hook(argv, wait, hidden, exit_status) : real_start(argv, wait, hidden, exit_status);
}

bool run_program(const std::string& file, const std::string& parameters, bool wait, bool hidden, int* exit_status) {
    std::vector<std::string> argv{file};
    for (std::string& a : platform::split_command_line_arguments(parameters)) argv.push_back(std::move(a));
    return run_program(argv, wait, hidden, exit_status);
}

bool run_command_line(const std::string& command_line, bool wait, bool hidden, int* exit_status) {
    // Splits at the first blank only: "prog -a b" gives the file "prog" and the parameters "-a b",
    // which are then split into arguments.
    std::size_t space = command_line.find(' ');
    if (space == std::string::npos) return run_program(command_line, std::string(), wait, hidden, exit_status);
    return run_program(command_line.substr(0, space), command_line.substr(space + 1), wait, hidden, exit_status);
}

std::string browser_command_for_url(const std::string& command, const std::string& url) {
    // Cuts the command at its "%1" placeholder, quoted or not, and appends the URL: "prog -new
    // \"%1\"" gives "prog -new " followed by one more blank and the URL, while a command without
    // "%1" is kept whole.
    std::string cut = command;
    std::size_t quoted = command.find("\"%1\"");
    if (quoted != std::string::npos) {
        cut = command.substr(0, quoted);
    } else {
        std::size_t bare = command.find("%1");
        if (bare != std::string::npos) cut = command.substr(0, bare);
    }
    return cut + " " + url;
}

bool open_url(const std::string& url) {
    // Tries xdg-open first, then the open command of the class registered for ".htm", then
    // $BROWSER; nothing waits, so true means only that a program started.
    if (run_program(std::vector<std::string>{"xdg-open", url}, false, false)) return true;
    // The browser registered for ".htm" files.
    std::string cls;
    if (read_registry_default(platform::registry_root::classes_root, ".htm", cls) == 0 && !cls.empty()) {
        std::string command;
        if (read_registry_default(platform::registry_root::classes_root, cls + "\\shell\\open\\command", command) ==
                0 &&
            !command.empty()) {
            return run_command_line(browser_command_for_url(command, url), false, false);
        }
    }
    const char* browser = std::getenv("BROWSER");
    if (browser && *browser) return run_program(std::vector<std::string>{browser, url}, false, false);
    return false;
}

int read_registry_default(platform::registry_root root, const std::string& subkey, std::string& out) {
    out.clear();
    // Returns 2 when the key cannot be opened and 0 otherwise, with the value cut to 260 bytes.
    CkrRegistryHelper reg(root, subkey, 0);
    if (!reg.IsOpen()) return 2;
    out = reg.GetString(std::string());
    if (out.size() > 260) out.resize(260);
    return 0;
}

void set_binary_resource_lookup(binary_resource_lookup lookup) { resource_lookup.store(lookup); }

bool extract_resource_to_file(const std::string& path, int resource_id, const std::string& resource_type,
                              const void* /*module*/) {
    // Without a registered lookup, or when the lookup fails or yields no bytes, nothing is
    // written; the module argument is not used.
    binary_resource_lookup lookup = resource_lookup.load();
    if (!lookup) return false;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    if (!lookup(resource_id, resource_type, &data, &size) || !data || size == 0) return false;
    return write_binary_file(path, data, size);
}

bool is_elevated() { return platform::running_as_root(); }

void get_own_version(int& major, int& minor, int& build, int& revision) {
    major = KR_VERSION_MAJOR;
    minor = KR_VERSION_MINOR;
    build = KR_VERSION_PATCH;
    revision = KR_VERSION_TWEAK;
}

void get_own_version(int& major, int& minor, int& build) {
    int revision;
    get_own_version(major, minor, build, revision);
}

void get_own_version(int& major, int& minor) {
    int build, revision;
    get_own_version(major, minor, build, revision);
}

// A total of 90061 gives 1 day, 1 hour, 1 minute and 1 second.
void seconds_to_dhms(int& days, int& hours, int& minutes, int& seconds, int64_t total) {
    days = static_cast<int>(total / 86400);
    hours = static_cast<int>((total / 3600) % 24);
    minutes = static_cast<int>((total / 60) % 60);
    seconds = static_cast<int>(total % 60);
}

void compute_os_flags() {
    os_version_info info;
    os_flags f;
    // When the version cannot be read, every flag keeps its default value.
    if (os_version::get_info(info)) {
        f.windows_98se = os_version::is_windows_98se(info);
        f.windows_me = os_version::is_windows_me(info);
        f.windows_2000 = os_version::is_windows_2000(info);
        f.windows_xp_or_2003 = os_version::is_windows_xp_or_2003(info);
        f.home_server = os_version::is_windows_home_server(info);
        f.windows_vista = os_version::is_windows_vista(info);
        f.nt6_server = os_version::is_windows_nt6_server(info);
    }
    flags() = f;
}

const os_flags& get_os_flags() { return flags(); }

bool is_home_server() { return flags().home_server; }

// ---------------------------------------------------------------------------

namespace {

std::mutex& random_lock() {
    static std::mutex m;
    return m;
}

bool random_seeded = false;
uint64_t random_state = 0;

}  // namespace

// Multiplication wraps modulo 2^64; for example, state 1 gives 2745024.
uint64_t random_next_state(uint64_t state) { return state * 214013u + 2531011u; }

// Takes bits 16 to 30 of the state, a value from 0 to 32767; state 2745024 gives 41.
int random_value_of_state(uint64_t state) { return static_cast<int>((state >> 16) & 0x7fff); }

void seed_random_number(uint64_t seed) {
    std::lock_guard<std::mutex> guard(random_lock());
    random_state = seed;
    random_seeded = true;
}

int random_number() {
    std::lock_guard<std::mutex> guard(random_lock());
    if (!random_seeded) {
        auto ns = std::chrono::steady_clock::now().time_since_epoch().count();
        // The first call without a seed starts from the low 16 bits of the steady clock's count.
        random_state = static_cast<uint64_t>(ns) & 0xffff;
        random_seeded = true;
    }
    random_state = random_next_state(random_state);
    return random_value_of_state(random_state);
}
