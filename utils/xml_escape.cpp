#include "utils/xml_escape.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utils/str_utils.h"

namespace {

const char replacement_char[] = "\xEF\xBF\xBD";  // U+FFFD

// What becomes of one byte in each form: plain bytes (and well-formed UTF-8
// sequences) are copied as they are.
enum byte_action : uint8_t {
    keep,       // copied as it is
    non_ascii,  // the lead of a UTF-8 sequence, or a malformed byte
    drop,       // a control character XML 1.0 cannot carry
    amp,
    lt,
    gt,
    quot,
    apos,
    ref_tab,  // a character reference, decimal or hexadecimal by form
    ref_lf,
    ref_cr,
};

enum class form { text, attribute, soap };

constexpr std::array<uint8_t, 256> actions_of(form f) {
    std::array<uint8_t, 256> a{};
    for (int c = 0; c < 256; ++c) a[c] = c < 0x20 ? drop : c < 0x80 ? keep : non_ascii;
    a['&'] = amp;
    a['<'] = lt;
    a['>'] = gt;
    a['\r'] = ref_cr;
    a['\t'] = f == form::text ? keep : ref_tab;
    a['\n'] = f == form::text ? keep : ref_lf;
    if (f != form::text) a['"'] = quot;
    if (f == form::soap) a['\''] = apos;
    return a;
}

constexpr std::array<uint8_t, 256> text_actions = actions_of(form::text);
constexpr std::array<uint8_t, 256> attribute_actions = actions_of(form::attribute);
constexpr std::array<uint8_t, 256> soap_actions = actions_of(form::soap);

// Length of the well-formed UTF-8 sequence at s[i] (2 to 4 bytes) and its
// code point; 0 when the bytes there are not one.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n, std::size_t i, uint32_t& cp) {
    const unsigned char c = s[i];
    std::size_t len;
    uint32_t min;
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
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The escaped text is made in a small buffer and handed to the string in
// large pieces: a string's append costs far more than the few bytes of an
// entity. The input goes in blocks small enough that their output fits the
// buffer whatever they hold (at most 6 bytes per byte, and a UTF-8 sequence
// that starts in the block may end 3 bytes past it).
constexpr std::size_t block = 256;
constexpr std::size_t max_growth = 6;

template <std::size_t N>
char* put(char* p, const char (&literal)[N]) {
    std::memcpy(p, literal, N - 1);
    return p + N - 1;
}

// The first position from i (before stop) whose byte does not stay as it
// is. Sixteen bytes at a time where the processor has SSE2 (every x86-64
// does): a byte that may need work in some form (a control or non-ASCII
// byte, & < > " ') stops the scan, and the table decides.
std::size_t skip_kept(const unsigned char* s, std::size_t i, std::size_t stop,
                      const std::array<uint8_t, 256>& actions) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i amp_char = _mm_set1_epi8('&'), lt_char = _mm_set1_epi8('<'), gt_char = _mm_set1_epi8('>');
    const __m128i quot_char = _mm_set1_epi8('"'), apos_char = _mm_set1_epi8('\'');
    while (i + 16 <= stop) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Signed: bytes 0x80..0xFF are negative, below 0x20 like the controls.
        __m128i m = _mm_cmplt_epi8(v, space);
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, amp_char));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, lt_char));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, gt_char));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, quot_char));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, apos_char));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
        if (mask == 0) {
            i += 16;
            continue;
        }
        const std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (actions[s[k]] != keep) return k;
        i = k + 1;
    }
#endif
    while (i < stop && actions[s[i]] == keep) ++i;
    return i;
}

template <form F>
void escape(std::string_view text, std::string& out) {
    const std::array<uint8_t, 256>& actions = F == form::text        ? text_actions
                                              : F == form::attribute ? attribute_actions
                                                                     : soap_actions;
    const bool hex = F == form::soap;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Most values (titles, addresses) need nothing: one append.
    std::size_t i = skip_kept(s, 0, n, actions);
    if (i == n) {
        out += text;
        return;
    }
    out.append(text, 0, i);
    char buffer[(block + 3) * max_growth];
    while (i < n) {
        char* p = buffer;
        const std::size_t stop = n - i > block ? i + block : n;
        while (i < stop) {
            // A run of bytes that stay goes in one copy.
            const std::size_t j = skip_kept(s, i, stop, actions);
            if (j != i) {
                std::memcpy(p, s + i, j - i);
                p += j - i;
                i = j;
                if (i == stop) break;
            }
            const unsigned char c = s[i];
            const uint8_t action = actions[c];
            switch (action) {
                case non_ascii: {
                    uint32_t cp = 0;
                    const std::size_t len = utf8_sequence(s, n, i, cp);
                    if (len != 0 && cp != 0xFFFE && cp != 0xFFFF) {
                        std::memcpy(p, s + i, len);
                        p += len;
                        i += len;
                        continue;
                    }
                    if (len != 0) {
                        p = put(p, replacement_char);  // U+FFFE, U+FFFF: no XML characters
                        i += len;
                        continue;
                    }
                    // A SOAP answer reads a stray byte as Windows-1252, as
                    // the answers always converted their text; DIDL-Lite
                    // text marks it.
                    if (F == form::soap) {
                        const std::string w = str_utils::ansi_to_utf8(std::string(1, static_cast<char>(c)));
                        std::memcpy(p, w.data(), w.size());
                        p += w.size();
                    } else {
                        p = put(p, replacement_char);
                    }
                    break;
                }
                case drop:
                    break;
                case amp:
                    p = put(p, "&amp;");
                    break;
                case lt:
                    p = put(p, "&lt;");
                    break;
                case gt:
                    p = put(p, "&gt;");
                    break;
                case quot:
                    p = put(p, "&quot;");
                    break;
                case apos:
                    p = put(p, "&apos;");
                    break;
                case ref_tab:
                    p = hex ? put(p, "&#x09;") : put(p, "&#9;");
                    break;
                case ref_lf:
                    p = hex ? put(p, "&#x0A;") : put(p, "&#10;");
                    break;
                case ref_cr:
                    p = hex ? put(p, "&#x0D;") : put(p, "&#13;");
                    break;
                default:
                    break;
            }
            ++i;
        }
        out.append(buffer, static_cast<std::size_t>(p - buffer));
    }
}

}  // namespace

void xml_escape_text(std::string_view text, std::string& out) { escape<form::text>(text, out); }

void xml_escape_attribute(std::string_view text, std::string& out) { escape<form::attribute>(text, out); }

void xml_escape_soap_value(std::string_view text, std::string& out) { escape<form::soap>(text, out); }

namespace {

// The SOAP form of a DIDL-Lite form: a value that neither form changes (no
// markup character, quote, control or non-ASCII byte: the SOAP form stops
// at every byte the other forms change) is appended whole; any other goes
// through both forms.
template <form F>
void escape_for_soap(std::string_view text, std::string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    if (skip_kept(s, 0, text.size(), soap_actions) == text.size()) {
        out += text;
        return;
    }
    thread_local std::string inner;
    inner.clear();
    escape<F>(text, inner);
    escape<form::soap>(inner, out);
}

}  // namespace

void xml_escape_text_for_soap(std::string_view text, std::string& out) { escape_for_soap<form::text>(text, out); }

void xml_escape_attribute_for_soap(std::string_view text, std::string& out) {
    escape_for_soap<form::attribute>(text, out);
}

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
