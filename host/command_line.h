#pragma once
// The server program's command line and its run mode.
//
//   korvelandine [--program | --service | --install-auto | --install-manual |
//                 --uninstall | --first-run | --version | --help]
//                [--dev | --prod] [--silent]
//
// Every option is a flag. Without a mode the program runs as a service.
// When several modes are given, the later one of the order install-auto,
// install-manual, uninstall, first-run, service, program, version wins
// ("version" beats everything, "program" beats "service", "install-manual"
// beats "install-auto"). "dev" puts the data folder beside the program,
// "prod" clears that again and wins over "dev". "silent" keeps the install
// and uninstall modes quiet (only their exit code tells the result).
// "help", an unknown option or any other text prints the usage of the first
// group (caption, then program .. help) and selects mode 0.
#include <ostream>

enum run_mode : int {
    run_mode_usage = 0,  // usage shown, or the command line could not be read
    run_mode_version = 1,
    run_mode_program = 2,  // console program
    run_mode_service = 3,  // service (the default)
    run_mode_first_run = 4,
    run_mode_install_auto = 5,
    run_mode_install_manual = 6,
    run_mode_uninstall = 7,
};

struct command_line_options {
    int mode = run_mode_service;
    bool silent = false;
    bool dev = false;  // the development flag that results ("prod" wins)
};

// Reads the arguments; no side effect but the usage text written to
// `usage` for mode 0 (followed by a line end).
command_line_options read_command_line(int argc, const char* const* argv, std::ostream& usage);

// The process-wide run mode and silent flag (mode 3 and false until set).
int current_run_mode();
void set_run_mode(int mode);
bool silent_mode();
void set_silent_mode(bool silent);

// Applies what was read: the run mode, the silent flag, the configuration's
// development flag; then creates the data folder. Returns the mode.
int apply_command_line(const command_line_options& options);
// read_command_line (usage to standard output), then apply_command_line.
int parse_command_line(int argc, char** argv);
