/*
 * Writes the document to a temporary file and has python3's xml.dom.minidom parse it through a
 * shell, with its errors merged into the output read back. Exit status 0 means well-formed, and
 * 127 from the shell means python3 was not found. Any other status returns the last line of the
 * output.
 */
#include "tests/support/strict_xml.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kr_test {

std::string strict_xml_error(const std::string& document) {
    char path[] = "/tmp/kr_strict_xml_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return "cannot write a temporary file";
    const bool written = ::write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
    ::close(fd);
    std::string output;
    int status = -1;
    if (written) {
        const std::string command =
            std::string("python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' ") + path +
            " 2>&1";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
            status = ::pclose(pipe);
        }
    }
    ::unlink(path);
    if (!written) return "cannot write a temporary file";
    if (status == 0) return "";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "python3 is missing: " + output;
    // The search starts before the final newline, so for "Traceback...\nExpatError: ...\n" the
    // result is the ExpatError line.
    const std::size_t last = output.find_last_of('\n', output.size() >= 2 ? output.size() - 2 : 0);
    return output.empty() ? "the parser failed" : output.substr(last == std::string::npos ? 0 : last + 1);
}

}  // namespace kr_test
