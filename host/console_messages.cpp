/*
 * Builds the console's one-line messages from their parts, and probes whether the data folder
 * accepts a new file. Each function only formats or tests; printing them is left to the callers.
 */
#include "host/console_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sdk/product.h"
#include "utils/path_utils.h"

std::string ready_line(const ready_report& report) {
    std::string line = std::string(product_name) + " " + report.version + " ready: media server at http://" +
                       report.address + ":" + std::to_string(report.port) + "/description.xml";
    if (report.web_port) {
        line += ", web interface at http://" + report.address + ":" + std::to_string(*report.web_port) + "/";
    }
    line += report.log_path == "stdout" ? ", log on this console" : ", log in " + report.log_path;
    return line + ". Press Ctrl-C to stop it.";
}

std::string already_running_line() {
    return std::string(product_name) + " is already running on this computer (another instance or its service).";
}

std::string unwritable_folder_line(const std::string& folder, int error) {
    return "Cannot write to the data folder " + folder + ": " + std::strerror(error);
}

std::string unreadable_file_line(const std::string& path, const std::string& reason) {
    return "Cannot read " + path + ": " + reason;
}

int folder_write_error(const std::string& folder) {
    // When create_folder fails without setting errno, EACCES is returned instead, so 0 keeps
    // meaning success.
    if (!create_folder(folder)) return errno != 0 ? errno : EACCES;
    std::string probe = with_trailing_separator(folder) + ".write-test-XXXXXX";
    // mkostemp replaces XXXXXX with a unique suffix and creates the file exclusively, so no
    // existing file is overwritten; O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    // The errno of mkostemp is the reason shown, for example ENOSPC on a full disk.
    if (fd < 0) return errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}
