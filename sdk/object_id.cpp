#include "sdk/object_id.h"

#include <charconv>
#include <stdexcept>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char kind_letter(int32_t kind) {
    switch (kind) {
        case object_id::kind_navigation:
            return 'S';
        case object_id::kind_media_root:
            return 'M';
        case object_id::kind_collapsed:
            return 'Z';
        case object_id::kind_plugin:
            return 'P';
        case object_id::kind_container:
            return 'C';
        case object_id::kind_view:
            return 'V';
        default:
            return 0;
    }
}

int32_t letter_kind(char c) {
    switch (c) {
        case 'S':
            return object_id::kind_navigation;
        case 'M':
            return object_id::kind_media_root;
        case 'Z':
            return object_id::kind_collapsed;
        case 'P':
            return object_id::kind_plugin;
        case 'C':
            return object_id::kind_container;
        case 'V':
            return object_id::kind_view;
        default:
            return object_id::kind_unknown;
    }
}

enum class read_result { ok, out_of_range };

// strtoll-like read of text[pos..]: white space, one sign, the leading
// digits; 0 without digits. Out of range instead of saturating.
read_result read_number(const std::string& text, std::size_t pos, int64_t& number) {
    const std::size_t n = text.size();
    while (pos < n && is_space(text[pos])) ++pos;
    bool negative = false;
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    std::size_t end = pos;
    while (end < n && is_digit(text[end])) ++end;
    if (end == pos) {
        number = 0;
        return read_result::ok;
    }
    // Read the digits with the sign in place, so that the smallest value
    // (-9223372036854775808) fits.
    std::string digits;
    digits.reserve(end - pos + 1);
    if (negative) digits += '-';
    digits.append(text, pos, end - pos);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return read_result::out_of_range;
    number = value;
    return read_result::ok;
}

// Shared by parse and try_parse: null on success, else the error text.
const char* parse_id(const std::string& text, object_id& out) {
    if (text.empty()) return "empty object id";
    if (text == "*") {
        out = object_id(object_id::kind_all, 0);
        return nullptr;
    }
    int32_t kind;
    std::size_t start;
    if (is_digit(text[0])) {
        kind = object_id::kind_media;
        start = 0;
    } else {
        kind = letter_kind(text[0]);
        start = 1;
    }
    int64_t number = 0;
    if (read_number(text, start, number) != read_result::ok) return "object id number out of range";
    out = object_id(kind, number);
    return nullptr;
}

}  // namespace

std::string object_id::to_string() const { return make_string(kind, number); }

std::string object_id::make_string(int32_t kind, int64_t number) {
    if (kind == kind_root) return std::string();
    if (kind == kind_all) return "*";
    char buffer[24];
    char* p = buffer;
    if (char letter = kind_letter(kind)) *p++ = letter;
    p = std::to_chars(p, buffer + sizeof(buffer), number).ptr;
    return std::string(buffer, p);
}

object_id object_id::parse(const std::string& text) {
    object_id id;
    if (const char* error = parse_id(text, id)) throw std::out_of_range(error);
    return id;
}

bool object_id::try_parse(const std::string& text, object_id& out) {
    object_id id;
    if (parse_id(text, id)) return false;
    out = id;
    return true;
}

bool object_id::parse_exact(const std::string& text, object_id& out) {
    object_id id;
    // parse() is lenient; a text that is exactly what the id writes back is
    // exact. Kind 0 (an unknown first character) writes a bare number and
    // is never exact.
    if (parse_id(text, id) || id.kind == kind_unknown || id.to_string() != text) return false;
    out = id;
    return true;
}
