#pragma once
// What the program says to a person at the console (program mode, and the
// refusals of a run mode): one line each, on standard output once the
// server is ready, on standard error when it cannot run.
//
// The ready line names the version, the media server's address (its
// description URL), the web interface when it runs, the log file and how to
// stop the program:
//   "Korvelandine 1.2.3 ready: media server at
//    http://192.168.1.10:5000/description.xml, web interface at
//    http://192.168.1.10:8080/, log in /home/u/.local/share/korvelandine/
//    korvelandine.log. Press Ctrl-C to stop it."
// (one line). Without a web interface that part is left out; a log on the
// console reads "log on this console".
#include <optional>
#include <string>

struct ready_report {
    std::string version;          // "1.2.3"
    std::string address;          // the announced address, dotted
    int port = 0;                 // the media server's HTTP port
    std::optional<int> web_port;  // the web interface's port, when it runs
    std::string log_path;         // "stdout": the console
};

std::string ready_line(const ready_report& report);

// Another server instance, or the service, holds the machine-wide
// single-instance lock.
std::string already_running_line();
// The folder cannot be written: the reason is the system's text of `error`.
std::string unwritable_folder_line(const std::string& folder, int error);
// A file the program needs cannot be used (unreadable, malformed, nested
// too deeply): which file, and why.
std::string unreadable_file_line(const std::string& path, const std::string& reason);

// 0 when a file can be made in the folder (which is created when missing),
// else the errno of the failure.
int folder_write_error(const std::string& folder);
