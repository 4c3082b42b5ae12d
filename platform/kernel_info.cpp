/*
 * Gathers the uname() fields and the os-release name, and parses a kernel release and os-release
 * lines. The parsers work on text alone, so they can be used without the system calls.
 */
#include "platform/kernel_info.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>

#include "utils/file_utils.h"

namespace platform {

bool read_kernel_info(kernel_info& out) {
    // Reset first, so after a failure every field is empty.
    out = kernel_info();
    utsname u{};
    if (::uname(&u) != 0) return false;
    out.sysname = u.sysname;
    out.release = u.release;
    out.machine = u.machine;
    std::string text = read_text_file("/etc/os-release");
    if (text.empty()) text = read_text_file("/usr/lib/os-release");
    out.os_name = os_release_value(text, "PRETTY_NAME");
    return true;
}

bool parse_kernel_release(const std::string& release, int& major, int& minor, int& patch) {
    major = minor = patch = 0;
    int* parts[3] = {&major, &minor, &patch};
    std::size_t i = 0;
    // Here the numbers stay 0 and the result is false.
    if (release.empty() || !std::isdigit(static_cast<unsigned char>(release[0]))) return false;
    for (int k = 0; k < 3; ++k) {
        if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) break;
        long v = 0;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
            // v stops growing once it reaches 100000000, so the int cannot overflow; the remaining
            // digits are still skipped.
            if (v < 100000000) v = v * 10 + (release[i] - '0');
            ++i;
        }
        *parts[k] = static_cast<int>(v);
        // "6.1.0-18-amd64" reads 6, the dot, 1, the dot, 0, and stops at '-'. "5.15" gives 5, 15,
        // 0, and "6." gives 6, 0, 0, still returning true.
        if (i < release.size() && release[i] == '.') {
            ++i;
        } else {
            break;
        }
    }
    return true;
}

std::string os_release_value(const std::string& text, const std::string& key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only a line with "=" right after the key matches, with no spaces; the first such line
        // wins. "KEY=" gives "".
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
            std::string v = line.substr(key.size() + 1);
            while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
            // Quotes are removed only when both ends match. Inside double quotes, a backslash
            // makes the next character literal: "a\"b" gives a"b. Single-quoted text is kept as it
            // stands.
            if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
                char q = v[0];
                std::string raw = v.substr(1, v.size() - 2), out;
                for (std::size_t i = 0; i < raw.size(); ++i) {
                    if (q == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
                    out += raw[i];
                }
                return out;
            }
            return v;
        }
    }
    return std::string();
}

}  // namespace platform
