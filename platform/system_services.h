#pragma once
// Starting programs and the browser, the program's own version, the
// operating-system flags, the embedded-resource writer and the process-wide
// pseudo-random source.
//
// Linux forms:
//   - Programs start through posix_spawn with an argument vector, never a
//     shell (platform/process.h). A parameter text is split into arguments
//     by the Windows command-line rules, so quoted paths keep their blanks
//     and characters such as ";", "$(...)" or "|" in media file names are
//     just characters.
//   - run_program reports whether the program started (false when it could
//     not be found or executed) and, when waiting, its exit status.
//   - open_url runs "xdg-open <url>"; when that cannot start, the browser
//     command registered in the key store (HKCR ".htm"), then $BROWSER.
//   - The own version comes from the build (CMake project version).
//   - Resources compiled into the program are found through a lookup hook
//     that the module holding them installs; the module argument is unused.
//   - "Elevated" means running as root. COM does not exist (com_initializer.h).
//
// Nothing here throws.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry_store.h"

// Starts `file` with the arguments of the parameter text. hidden: standard
// streams on /dev/null. wait: returns when the program has ended, with its
// exit status in *exit_status (128 + signal when a signal ended it) when
// that pointer is given. False when the program could not be started.
bool run_program(const std::string& file, const std::string& parameters, bool wait, bool hidden,
                 int* exit_status = nullptr);
// The same with the arguments given one by one (argv[0] is the program).
bool run_program(const std::vector<std::string>& argv, bool wait, bool hidden, int* exit_status = nullptr);
// Splits at the first space into the program and the parameter text (no
// space: no parameters) and calls run_program.
bool run_command_line(const std::string& command_line, bool wait, bool hidden, int* exit_status = nullptr);

// Replaces the program starter (tests: nothing is really started). An empty
// function restores the real one.
using program_starter =
    std::function<bool(const std::vector<std::string>& argv, bool wait, bool hidden, int* exit_status)>;
void set_program_starter(program_starter starter);

// Opens the address with the desktop's default program; true when a
// program was started for it.
bool open_url(const std::string& url);
// The fallback command line for a registered browser command: cut before
// the first quoted "%1" (before its opening quote), else at the first bare
// %1, else kept whole; then " " + url.
std::string browser_command_for_url(const std::string& command, const std::string& url);

// The default value of the key (at most 260 bytes; "" when it has none)
// into out; 0, or 2 (file not found) when the key cannot be opened.
int read_registry_default(platform::registry_root root, const std::string& subkey, std::string& out);

// Embedded resources.
using binary_resource_lookup = bool (*)(int id, const std::string& type, const unsigned char** data, std::size_t* size);
void set_binary_resource_lookup(binary_resource_lookup lookup);
// Writes the resource's bytes to path (created or truncated); false when it
// is missing or empty or the file cannot be written.
bool extract_resource_to_file(const std::string& path, int resource_id, const std::string& resource_type,
                              const void* module = nullptr);

bool is_elevated();

// The program's version, read once. Forms with two and three outputs give
// the leading numbers.
void get_own_version(int& major, int& minor);
void get_own_version(int& major, int& minor, int& build);
void get_own_version(int& major, int& minor, int& build, int& revision);

void seconds_to_dhms(int& days, int& hours, int& minutes, int& seconds, int64_t total_seconds);

// Operating-system flags, all false until compute_os_flags runs (once, at
// start-up, before other threads read them). On Linux they stay false.
struct os_flags {
    bool windows_98se = false;
    bool windows_me = false;
    bool windows_2000 = false;
    bool windows_xp_or_2003 = false;
    bool home_server = false;
    bool windows_vista = false;
    bool nt6_server = false;
};
void compute_os_flags();
const os_flags& get_os_flags();
bool is_home_server();

// The process-wide pseudo-random source, 0..32767: state = state * 214013 +
// 2531011 (mod 2^64), the result bits 16-30 of the new state. Seeded on
// first use with the low 16 bits of the monotonic clock. Only for things
// like the SSDP answer delay: identifiers come from getrandom().
int random_number();
// Sets the state (tests).
void seed_random_number(uint64_t seed);
// One step of the generator: the new state and its value.
uint64_t random_next_state(uint64_t state);
int random_value_of_state(uint64_t state);
