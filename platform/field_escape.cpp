/*
 * Turns state-file values into single-line text and back. escape_field hands pt::percent_escape a
 * predicate that keeps bytes from 0x20 up, except DEL, and that includes bytes above 0x7f. The hex
 * pair turns each byte into two lower-case digits and back.
 */
#include "platform/field_escape.h"

#include "runtime/cset.h"
#include "runtime/percent_escape.h"

namespace platform {

namespace {

const char digits[] = "0123456789abcdef";

}  // namespace

std::string escape_field(const std::string& text) {
    return pt::percent_escape(text, [](unsigned char c) { return c >= 0x20 && c != 0x7f; });
}

bool unescape_field(const std::string& text, std::string& out) { return pt::percent_unescape(text, out); }

std::string hex_encode(const std::string& data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        // High nibble first, so the byte 0xa7 gives "a7".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool hex_decode(const std::string& text, std::string& out) {
    out.clear();
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // Each pair is read high digit, then low: "4f" gives 4*16+15 = 79. On a bad digit, out
        // keeps the bytes decoded before it.
        const int h = pt::hex_value(text[i]), l = pt::hex_value(text[i + 1]);
        if (h < 0 || l < 0) return false;
        out += static_cast<char>(h * 16 + l);
    }
    return true;
}

}  // namespace platform
