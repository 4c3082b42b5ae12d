/*
 * Keeps two deployment values, the product web address and the movie database key, in one
 * function-local record guarded by one function-local mutex. Each getter reads its value from the
 * environment on the first call, validates it and caches the result behind a read flag. The setter
 * and the reset change that record under the same lock, so later calls see the override or read
 * the value again.
 */
#include "sdk/server_constants.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "sdk/configuration.h"
#include "utils/file_utils.h"
#include "utils/str_utils.h"

namespace {

const char* const built_in_web_address = "https://korvelandine.org/";

// Function-local statics are built on first use, so this unit never depends on another unit's
// static initialisation order.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

struct deployment_values {
    bool web_address_read = false;
    std::string web_address;
    bool api_key_read = false;
    std::string api_key;
};

deployment_values& values() {
    static deployment_values v;
    return v;
}

bool is_web_address(const std::string& text) {
    return str_utils::istarts_with(text, "http://") || str_utils::istarts_with(text, "https://");
}

bool is_api_key(const std::string& text) {
    // The key must be exactly 32 characters, each a hexadecimal digit; a 31-character text or one
    // containing a 'g' is refused.
    if (text.size() != 32) return false;
    for (unsigned char c : text) {
        if (!std::isxdigit(c)) return false;
    }
    return true;
}

// Keeps the text up to the first newline (all of it when there is none), then drops leading and
// trailing whitespace; " ab \n cd" gives "ab".
std::string first_line_trimmed(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    std::string out;
    std::size_t begin = 0, end = line.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    return line.substr(begin, end - begin);
}

}  // namespace

std::string product_web_address() {
    std::lock_guard<std::mutex> guard(lock());
    deployment_values& v = values();
    if (!v.web_address_read) {
        v.web_address_read = true;
        const char* env = std::getenv("KORVELANDINE_WEB_ADDRESS");
        v.web_address = env != nullptr && is_web_address(env) ? env : built_in_web_address;
    }
    return v.web_address;
}

void set_product_web_address(const std::string& address) {
    std::lock_guard<std::mutex> guard(lock());
    values().web_address_read = true;
    values().web_address = address;
}

std::string moviedb_api_key() {
    std::lock_guard<std::mutex> guard(lock());
    deployment_values& v = values();
    if (!v.api_key_read) {
        v.api_key_read = true;
        v.api_key.clear();
        const char* env = std::getenv("KORVELANDINE_MOVIEDB_API_KEY");
        std::string key = env != nullptr ? first_line_trimmed(env) : std::string();
        if (!is_api_key(key)) {
            key = first_line_trimmed(read_text_file(configuration::instance().app_data_folder() + "moviedb_api_key"));
        }
        // The key is stored in lower case, so an upper-case key gives the same text. When neither
        // source is valid, the key stays empty and is cached as read.
        if (is_api_key(key)) v.api_key = str_utils::to_lower(key);
    }
    return v.api_key;
}

void reset_moviedb_api_key() {
    std::lock_guard<std::mutex> guard(lock());
    values().api_key_read = false;
    values().api_key.clear();
}
