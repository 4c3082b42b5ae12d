#pragma once
// The controller's command line: flags without values, in one group
// captioned "Korvelandine controller":
//
//   --configure   launch configuration interface
//   --stop        stop service and close this controller
//   --stop-all    stop service and running controller
//   --start       start service and close this controller
//   --start-all   start service and run controller
//
// No flag: run as the tray controller. Anything else (an unknown option, a
// stray word, a value given to a flag) is an error.
#include <string>

struct controller_command_line {
    bool valid = true;
    bool configure = false;
    bool stop = false;
    bool stop_all = false;
    bool start = false;
    bool start_all = false;
};

controller_command_line read_controller_command_line(int argc, const char* const* argv);
// The option group as the options library prints it.
std::string controller_usage();
