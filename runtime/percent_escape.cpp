/*
 * Converts bytes to and from "%xx" form: escaping keeps the bytes the caller's predicate accepts,
 * and unescaping decodes each "%" and its two hex digits.
 */
#include "runtime/percent_escape.h"

#include "runtime/cset.h"

namespace pt {

std::string percent_escape(const std::string& text, bool (*plain)(unsigned char)) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (c != '%' && plain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Byte 0x0A becomes "%0a": the high nibble, then the low one.
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

bool percent_unescape(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the "%": "a%4" fails with out holding "a".
        if (i + 2 >= text.size()) return false;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace pt
