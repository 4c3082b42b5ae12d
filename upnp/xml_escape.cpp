/*
 * Walks the input once, copying ASCII with markup characters turned into references and other
 * control characters dropped, and checking each non-ASCII run as a UTF-8 sequence. Both public
 * pairs share one escape routine and differ only in the attribute flag, which decides whether
 * quote, tab and line feed become references.
 */
#include "upnp/xml_escape.h"

#include <cstddef>
#include <cstdint>

namespace {

const char replacement_char[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at text[i] (2 to 4 bytes) and
// its code point; 0 when the bytes there are not one.
std::size_t utf8_sequence(const std::string& text, std::size_t i, uint32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const std::size_t n = text.size();
    const unsigned char c = b(i);
    std::size_t len;
    uint32_t min;
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above are rejected here because they can only begin
    // overlong or out-of-range sequences. The min check below catches the remaining overlong
    // forms: E0 80 80 decodes to 0, which is below 0x800.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Surrogates D800 to DFFF are refused because UTF-8 may not encode them.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void escape(const std::string& text, std::string& out, bool attribute) {
    // Escapes only add bytes, so reserving the input's size covers text that needs none.
    out.reserve(out.size() + text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"':
                    if (attribute) out += "&quot;";
                    else out += '"';
                    break;
                case '\t':
                    if (attribute) out += "&#9;";
                    else out += '\t';
                    break;
                case '\n':
                    if (attribute) out += "&#10;";
                    else out += '\n';
                    break;
                case '\r': out += "&#13;"; break;
                default:
                    if (c >= 0x20) out += static_cast<char>(c);  // other controls are dropped
                    break;
            }
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const std::size_t len = utf8_sequence(text, i, cp);
        if (len == 0) {
            // Each offending byte, not each bad run, gets one replacement. The bytes C3 28 give
            // U+FFFD followed by "(", since only C3 is consumed.
            out += replacement_char;
            ++i;
        } else {
            if (cp == 0xFFFE || cp == 0xFFFF) out += replacement_char;
            else out.append(text, i, len);
            i += len;
        }
    }
}

}  // namespace

void xml_escape_text(const std::string& text, std::string& out) { escape(text, out, false); }

void xml_escape_attribute(const std::string& text, std::string& out) { escape(text, out, true); }

std::string xml_escape_text(const std::string& text) {
    std::string out;
    xml_escape_text(text, out);
    return out;
}

std::string xml_escape_attribute(const std::string& text) {
    std::string out;
    xml_escape_attribute(text, out);
    return out;
}
