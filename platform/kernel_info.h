#pragma once
// What the running system says about itself: uname() and /etc/os-release.
#include <string>

namespace platform {

struct kernel_info {
    std::string sysname;  // "Linux"
    std::string release;  // "6.1.0-18-amd64"
    std::string machine;  // "x86_64"
    std::string os_name;  // PRETTY_NAME of os-release, "" when unknown
};

// False when uname() fails; os_name stays "" when no os-release file reads.
bool read_kernel_info(kernel_info& out);

// The leading numbers of a kernel release text: "6.1.0-18-amd64" gives 6, 1
// and 0. Missing numbers are 0. False when the text does not start with a digit.
bool parse_kernel_release(const std::string& release, int& major, int& minor, int& patch);

// The value of one key of an os-release text (quotes and backslash escapes
// removed); "" when the key is missing.
std::string os_release_value(const std::string& text, const std::string& key);

}  // namespace platform
