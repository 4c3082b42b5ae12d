#pragma once
// Sends the process log to a file for the life of the object, so that a test
// can read what the code under test logged. Header-only: use it from suites
// that link the runtime library. Restores nothing but closes the file; the
// logger stays without output afterwards (as in every test program).
#include <regex>
#include <sstream>
#include <string>

#include "runtime/logger.h"
#include "tests/support/temp_folder.h"

namespace kr_test {

class log_file {
public:
    explicit log_file(int level = log_debug) : path_(folder_.file("test.log")) {
        logger::instance().open(path_, level, false);
    }
    ~log_file() { logger::instance().close(); }
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    // Everything logged so far.
    std::string text() const { return temp_folder::read_file(path_); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    // Number of lines that contain the part.
    int count(const std::string& part) const {
        const std::string all = text();
        int n = 0;
        for (std::size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) ++n;
        return n;
    }

private:
    temp_folder folder_;
    std::string path_;
};

// The refusals that the log lines containing `part` stand for (the server
// logs a run of refusals once every interval, with a count): a line of a
// refusal counts one plus the number it reports meanwhile, a line of a count
// alone (the run ended) that count. With `own`, a line says itself how many
// it stands for: the number that the first group of `own` finds (none: 0).
inline long refusals_reported(const std::string& log, const std::string& part, const std::string& own = "") {
    long total = 0;
    std::istringstream lines(log);
    std::string line;
    const std::regex more(R"(\((\d+) more refused since the last report\))");
    const std::regex count(R"(\((\d+) refused since the last report\))");
    const std::regex own_count(own.empty() ? std::string("$^") : own);
    while (std::getline(lines, line)) {
        if (line.find(part) == std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, count)) {
            total += std::stol(m[1]);
            continue;
        }
        if (own.empty()) {
            total += 1;
        } else if (std::regex_search(line, m, own_count)) {
            total += std::stol(m[1]);
        }
        if (std::regex_search(line, m, more)) total += std::stol(m[1]);
    }
    return total;
}

}  // namespace kr_test
