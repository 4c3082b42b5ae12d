/*
 * String helpers for ASCII-only case work, search, replace, splitting, printf-style formatting,
 * lenient number parsing and encoding conversion. Case folding touches only A-Z and a-z, so UTF-8
 * bytes pass unchanged. decode_utf8 is the one strict decoder behind every conversion: the "ansi"
 * readers keep valid UTF-8 as it is and take every other byte as Windows-1252, and the writers
 * emit UTF-8 through append_utf8. Wildcard patterns become anchored regexes kept in a shared,
 * mutex-guarded cache; every format call goes through vformat, and resource strings come from a
 * lookup function installed with set_resource_lookup.
 */
#include "utils/str_utils.h"

#include <locale.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <unordered_map>

#include "runtime/logger.h"

namespace str_utils {

namespace {

// Upper bound in bytes, not counting the NUL, on formatted output and on the length of a resource
// string.
constexpr std::size_t max_format_length = 32767;

// Only ASCII letters change; bytes 0x80 and up keep their value, so UTF-8 sequences are never
// altered.
inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The white space that atoi skips.
inline bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ---- UTF-8 decoding -------------------------------------------------------

// Decodes one well-formed UTF-8 sequence at text[i] (the forms of the Unicode
// standard: no overlong forms, no surrogates, nothing above U+10FFFF).
// Returns its length and sets cp, or returns 0 and sets `bad` to the length
// of the maximal ill-formed subpart (at least 1).
std::size_t decode_utf8(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp, std::size_t& bad) {
    unsigned char b0 = s[i];
    // Set before any return, so a failure at the lead byte reports a one-byte subpart.
    bad = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    // These bounds apply to the second byte only; later bytes always take 80-BF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are excluded as lead bytes because they could only start overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        // E0 needs A0 or more next, ruling out overlong three-byte forms; ED stops at 9F, short of
        // the surrogates D800-DFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        // F0 needs 90 or more, ruling out overlong four-byte forms; F4 stops at 8F, which keeps
        // the result at or below U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes 80-BF and the bytes F5-FF never start a sequence.
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        // A truncated sequence: the bytes already read form the ill-formed subpart, so E2 82 at
        // the end of the text gives bad 2.
        if (i + k >= n) {
            bad = k;
            return 0;
        }
        unsigned char b = s[i + k];
        unsigned char l = (k == 1) ? lo : 0x80;
        unsigned char h = (k == 1) ? hi : 0xBF;
        // Example: E2 82 41 fails at k 2, so bad is 2, and the caller decodes 41 afresh.
        if (b < l || b > h) {
            bad = k;
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // Above the BMP a surrogate pair is written: U+1F600 leaves 0xF600 after the subtraction,
        // giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Windows-1252 for the bytes 0x80-0x9F; the five unassigned ones map to the
// C1 control of the same value, as Windows itself does.
constexpr char16_t cp1252_high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes outside 0x80-0x9F map to the code point of the same value.
char32_t cp1252(unsigned char b) { return (b >= 0x80 && b <= 0x9F) ? cp1252_high[b - 0x80] : b; }

// Calls emit(code point) for every character of "ANSI" text up to its first
// NUL: valid UTF-8 sequences as they are, every other byte as Windows-1252.
template <class F>
void decode_ansi(const std::string& text, F emit) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        // A NUL ends the text even when the std::string holds bytes after it.
        if (s[i] == 0) break;
        char32_t cp;
        std::size_t bad;
        std::size_t len = decode_utf8(s, n, i, cp, bad);
        if (len) {
            emit(cp);
            i += len;
        } else {
            // A byte that does not start a valid sequence is taken alone and `bad` is unused: E2
            // 41 gives U+00E2, then A.
            emit(cp1252(s[i]));
            ++i;
        }
    }
}

// Accent folding of U+00C0..U+00FF; 0 keeps the letter.
constexpr char accent_fold[64] = {
    'A', 'A', 'A', 'A', 'A', 0,   0,   'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',   // C0-CF
    0,   'N', 'O', 'O', 'O', 'O', 'O', 0,   0,   'U', 'U', 'U', 'U', 'Y', 0,   0,     // D0-DF
    'a', 'a', 'a', 'a', 'a', 0,   0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',   // E0-EF
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   0,   'u', 'u', 'u', 'u', 'y', 0,   'y'};  // F0-FF

// ---- replace ---------------------------------------------------------------

// The shared replace loop, in one pass over the text.
//
// After a replacement at p the search resumes at p + 1 when `to` is not
// longer than `from`, else at p + 1 + (|to| - |from|): so the last
// min(|to|, |from|) - 1 bytes of the inserted `to` can start a new match
// that runs on into the rest of the text. Those bytes are compared as
// inserted (not lowered), the rest of the text lowered when folding.
// An empty `to` resumes at p itself: resuming one byte further would skip a
// byte of the text, so "aab" with "a" removed would keep an "a".
std::string replace_impl(const std::string& text, const std::string& from, const std::string& to, bool fold) {
    // An empty `from` matches between every two bytes and at both ends: "ab" with "-" gives
    // "-a-b-".
    if (from.empty()) {
        if (to.empty()) return text;
        std::string out;
        // Exactly the final size: one `to` for each byte plus the trailing one.
        out.reserve(text.size() * (to.size() + 1) + to.size());
        for (char c : text) {
            out += to;
            out += c;
        }
        out += to;
        return out;
    }
    // When folding, the needle is lowered once here; text bytes are lowered one at a time in
    // `same`.
    const std::string needle = fold ? to_lower(from) : from;
    const std::size_t m = needle.size();
    auto same = [fold](char a, char b) { return (fold ? lower_ascii(a) : a) == b; };
    // Does needle match text[i..] from needle offset `off` on?
    auto text_matches = [&](std::size_t i, std::size_t off) {
        // i never exceeds text.size(), so this subtraction cannot wrap.
        if (text.size() - i < m - off) return false;
        for (std::size_t k = off; k < m; ++k) {
            if (!same(text[i + k - off], needle[k])) return false;
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;     // next unread byte of text
    std::size_t tail = 0;  // searchable bytes at the end of out (from the last `to`)
    for (;;) {
        // A match that starts inside the last inserted `to`.
        bool found = false;
        // Tried before any fresh search, starting from the earliest position in the tail. Example:
        // "abb" with "ab" replaced by "xa": the first match gives out "xa", i 2 and tail 1; here
        // the "a" in out and the "b" from text match, so out becomes "x" + "xa", i becomes 3, and
        // the result is "xxa".
        for (std::size_t c = out.size() - tail; c < out.size(); ++c) {
            std::size_t in_out = out.size() - c;  // < m
            if (out.compare(c, in_out, needle, 0, in_out) == 0 && text_matches(i, in_out)) {
                out.resize(c);
                out += to;
                // The needle bytes that were in out were dropped by the resize; only the rest of
                // the match comes from text.
                i += m - in_out;
                found = true;
                break;
            }
        }
        if (!found) {
            std::size_t p = std::string::npos;
            // Fewer than m unread bytes cannot hold a match.
            if (text.size() - i >= m) {
                if (fold) {
                    // A plain linear scan, because std::string::find has no case-folding form.
                    for (std::size_t q = i; q + m <= text.size(); ++q) {
                        if (same(text[q], needle[0]) && text_matches(q, 0)) {
                            p = q;
                            break;
                        }
                    }
                } else {
                    // Without folding, needle equals `from`, so find can search for it directly.
                    p = text.find(from, i);
                }
            }
            if (p == std::string::npos) break;
            out.append(text, i, p - i);
            out += to;
            i = p + m;
        }
        // Recomputed after every replacement. With a one-byte `to` or `from` it is 0 and no match
        // can start inside the inserted text.
        tail = to.empty() ? 0 : std::min(to.size(), m) - 1;
    }
    out.append(text, i, std::string::npos);
    return out;
}

// ---- resources ------------------------------------------------------------

std::atomic<resource_lookup> g_resource_lookup{nullptr};

// ---- formatting -------------------------------------------------------------

// Rewrites the MSVC "I64" length modifier inside conversion specifications to
// "ll"; "I64" elsewhere in the text stays. Returns false when there is none.
bool rewrite_i64(const char* fmt, std::string& out) {
    // Formats without any "I64" are used as they are, without a copy.
    if (std::strstr(fmt, "I64") == nullptr) return false;
    out.clear();
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        out += *p++;
        // "%%" is a literal percent, so an "I64" after it is left as text.
        if (*p == '%') {
            out += *p++;
            continue;
        }
        while (*p && std::strchr("-+ #0123456789.*'", *p)) out += *p++;
        // Only directly after the flag, width and precision characters: "%08I64x" becomes
        // "%08llx".
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            out += "ll";
            p += 3;
        }
    }
    // True even when every "I64" was outside a specification; out is then an exact copy.
    return true;
}

}  // namespace

// ---- case, trim, search ------------------------------------------------------

std::string to_lower(const std::string& text) {
    std::string r = text;
    for (char& c : r) c = lower_ascii(c);
    return r;
}

std::string to_upper(const std::string& text) {
    std::string r = text;
    for (char& c : r) c = upper_ascii(c);
    return r;
}

// Strips every leading and trailing copy of c; a text made only of c gives "".
std::string trim(const std::string& text, char c) { return trim_left(trim_right(text, c), c); }

std::string trim_left(const std::string& text, char c) {
    std::size_t b = text.find_first_not_of(c);
    return b == std::string::npos ? std::string() : text.substr(b);
}

std::string trim_right(const std::string& text, char c) {
    std::size_t e = text.find_last_not_of(c);
    return e == std::string::npos ? std::string() : text.substr(0, e + 1);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::size_t find(const std::string& text, const std::string& part, std::size_t start) { return text.find(part, start); }

std::size_t find_end(const std::string& text, const std::string& part, std::size_t start) {
    std::size_t p = text.find(part, start);
    return p == std::string::npos ? p : p + part.size();
}

std::string between(const std::string& text, const std::string& open, const std::string& close, std::size_t start) {
    // Text after the first `open` at or after start, up to the next `close`; the rest of the text
    // when `close` is missing, "" when `open` is: "a[b]c" with "[" and "]" gives "b".
    std::size_t b = find_end(text, open, start);
    if (b == std::string::npos) return std::string();
    std::size_t e = text.find(close, b);
    return e == std::string::npos ? text.substr(b) : text.substr(b, e - b);
}

std::size_t ifind(const std::string& text, const std::string& part, std::size_t start) {
    // This check also keeps the iterator arithmetic below from passing the end of text.
    if (start > text.size() || text.size() - start < part.size()) return std::string::npos;
    auto eq = [](char a, char b) { return lower_ascii(a) == lower_ascii(b); };
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), part.begin(), part.end(), eq);
    // An empty part matches at start itself, where std::search stops.
    return it == text.end() && !part.empty() ? std::string::npos : static_cast<std::size_t>(it - text.begin());
}

bool icontains(const std::string& text, const std::string& part) { return ifind(text, part) != std::string::npos; }

bool istarts_with(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
    }
    return true;
}

// strcmp on c_str ends at the first NUL, so "a\0b" equals "a".
bool equals(const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) == 0; }

bool iequals(const std::string& a, const std::string& b) {
    const char* p = a.c_str();
    const char* q = b.c_str();
    // Stops at the first NUL of either string; they are equal only when both end together.
    for (; *p && *q; ++p, ++q) {
        if (lower_ascii(*p) != lower_ascii(*q)) return false;
    }
    return *p == *q;
}

// ---- replace ----------------------------------------------------------------

std::string replace_all(const std::string& text, const std::string& from, const std::string& to) {
    return replace_impl(text, from, to, false);
}

std::string ireplace_all(const std::string& text, const std::string& from, const std::string& to) {
    return replace_impl(text, from, to, true);
}

// Each backslash is doubled once, because the inserted pair is never searched again: "a\b" becomes
// "a\\b".
std::string escape_backslashes(const std::string& text) { return replace_all(text, "\\", "\\\\"); }

// ---- wildcard ---------------------------------------------------------------

namespace {

// Compiled regexes keyed by pattern text; through the shared_ptr a caller keeps using a regex
// after the cache is cleared.
struct wildcard_cache {
    std::mutex lock;
    // A null entry is a pattern that does not compile.
    std::unordered_map<std::string, std::shared_ptr<const std::regex>> patterns;
};

wildcard_cache& cache() {
    static wildcard_cache* c = new wildcard_cache;  // never destroyed: usable during exit
    return *c;
}

// Bounds the cache when callers pass ever new patterns.
constexpr std::size_t max_cached_patterns = 1024;

void report_invalid_pattern(const std::string& pattern, const char* what);

std::shared_ptr<const std::regex> compiled_pattern(const std::string& pattern) {
    wildcard_cache& c = cache();
    {
        // The lock is held only for lookup and insertion. Compiling runs outside it, so two
        // threads may compile the same new pattern at once.
        std::lock_guard<std::mutex> g(c.lock);
        auto it = c.patterns.find(pattern);
        if (it != c.patterns.end()) return it->second;
    }
    // Dots are escaped before "*" becomes ".*", because otherwise the dot of ".*" would be escaped
    // as well: "*.mp3" becomes "^.*\.mp3$". Other regex characters such as "[" or "+" keep their
    // regex meaning.
    std::string rx = replace_all(pattern, ".", "\\.");
    rx = replace_all(rx, "*", ".*");
    rx = replace_all(rx, "?", ".");
    std::shared_ptr<const std::regex> compiled;
    std::string error;
    try {
        compiled = std::make_shared<const std::regex>("^" + rx + "$", std::regex::ECMAScript);
    } catch (const std::exception& e) {
        error = e.what();
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> g(c.lock);
        // At the limit the whole cache is dropped; single entries are not evicted.
        if (c.patterns.size() >= max_cached_patterns) c.patterns.clear();
        auto ins = c.patterns.emplace(pattern, compiled);
        // When another thread inserted the pattern first, its entry (regex or null) is returned
        // instead. Only the inserting caller writes the warning.
        first = ins.second;
        compiled = ins.first->second;
    }
    if (first && !compiled) report_invalid_pattern(pattern, error.c_str());
    return compiled;
}

void report_invalid_pattern(const std::string& pattern, const char* what) {
    LOG_WARN << "Invalid wildcard pattern \"" << pattern << "\" matches nothing: " << what;
}

}  // namespace

bool wildcard_match(const std::string& text, const std::string& pattern) {
    std::shared_ptr<const std::regex> rx = compiled_pattern(pattern);
    // A null entry is a pattern that did not compile: it matches nothing.
    if (!rx) return false;
    try {
        return std::regex_match(text, *rx);
    } catch (const std::exception&) {
        return false;  // the matcher ran out of its limits: no match
    }
}

// ---- format -----------------------------------------------------------------

std::string vformat(const char* fmt, va_list args) {
    // A null format gives "" and never reaches vsnprintf.
    if (fmt == nullptr) return std::string();
    std::string rewritten;
    // fmt then points into `rewritten`, which lives until this function returns.
    if (rewrite_i64(fmt, rewritten)) fmt = rewritten.c_str();
    char small[1024];
    va_list copy;
    // The first attempt uses a copy, so `args` is still unread for the second vsnprintf.
    va_copy(copy, args);
    // n is the full length the output needs, without the NUL, even when it did not fit.
    int n = std::vsnprintf(small, sizeof(small), fmt, copy);
    va_end(copy);
    // A negative result from vsnprintf gives "".
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof(small))
        return std::string(small, ::strnlen(small, static_cast<std::size_t>(n)));
    // Longer output is cut off: a 40000-byte result gets a 32768-byte buffer and keeps its first
    // 32767 bytes.
    std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(n), max_format_length) + 1;
    std::unique_ptr<char[]> big(new char[size]);
    // This uses `args` itself, still unread because of the copy above.
    n = std::vsnprintf(big.get(), size, fmt, args);
    if (n < 0) return std::string();
    return std::string(big.get(), ::strnlen(big.get(), size - 1));
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string r = vformat(fmt, args);
    va_end(args);
    return r;
}

// Takes the same path as format, since vformat rewrites "I64" in every format.
std::string format64(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string r = vformat(fmt, args);
    va_end(args);
    return r;
}

std::string format_unchecked(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string r = vformat(fmt, args);
    va_end(args);
    return r;
}

void check_format(const char* fmt) {
    // Throws std::runtime_error when "%I64" appears anywhere in the format; a null format and
    // other formats return normally.
    if (fmt && std::strstr(fmt, "%I64")) throw std::runtime_error("You should use str_utils::format64 for this!");
}

// ---- resources --------------------------------------------------------------

void set_resource_lookup(resource_lookup lookup) { g_resource_lookup.store(lookup); }

std::string load_resource_string(unsigned id) {
    // Atomic load: set_resource_lookup may run on another thread.
    resource_lookup lookup = g_resource_lookup.load();
    const char* text = lookup ? lookup(id) : nullptr;
    if (text == nullptr) return std::string();
    // Copied up to the NUL, but at most max_format_length bytes.
    return std::string(text, ::strnlen(text, max_format_length));
}

std::string format_resource(unsigned id, ...) {
    // A missing resource gives an empty format and so an empty result.
    std::string fmt = load_resource_string(id);
    va_list args;
    va_start(args, id);
    std::string r = vformat(fmt.c_str(), args);
    va_end(args);
    return r;
}

// ---- numbers ----------------------------------------------------------------

int parse_int(const std::string& text) {
    const char* s = text.c_str();
    const char* p = s;
    while (*p && !is_digit(*p) && *p != '-') ++p;
    // Every byte before the first digit or '-' is skipped, so "Track 12" gives 12 and a text with
    // neither gives 0.
    if (!*p) return 0;
    // strtol stops at the first non-digit, and a lone '-' gives 0; on overflow strtol returns
    // LONG_MAX or LONG_MIN, which the checks below clamp to the int range.
    long v = std::strtol(p, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int64_t leading_number(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    // One optional sign after the white space.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        const int digit = text[i] - '0';
        // Stops before the digit whose addition would pass INT64_MAX and keeps the digits read so
        // far: twenty 9s give the first eighteen.
        if (value > (INT64_MAX - digit) / 10) break;
        value = value * 10 + digit;
    }
    // Negation cannot overflow because value is at most INT64_MAX.
    return negative ? -value : value;
}

int32_t leading_int(const std::string& text) {
    const int64_t value = leading_number(text);
    // Clamped here, whereas leading_number keeps only the leading digits.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

float parse_float(const std::string& text) {
    const char* s = text.c_str();
    const char* p = s;
    while (*p && !is_digit(*p) && *p != '-' && *p != '.') ++p;
    // Nothing here can start a number: 0.
    if (!*p) return 0.0f;
    // Take the longest plain decimal number from here: -?d*(.d*)?([eE][+-]?d+)?
    // (no hexadecimal, "inf" or "nan" forms).
    const char* q = p;
    if (*q == '-') ++q;
    while (is_digit(*q)) ++q;
    if (*q == '.') {
        ++q;
        while (is_digit(*q)) ++q;
    }
    // An exponent counts only when digits follow: "1e5" takes it, while "1e" and "1e+" stop before
    // the e.
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') ++e;
        if (is_digit(*e)) {
            while (is_digit(*e)) ++e;
            q = e;
        }
    }
    // Example: "gain -2.5e1 dB" skips "gain ", takes "-2.5e1" and gives -25.
    std::string number(p, q);
    // Created once, even when first calls run concurrently, and never freed. With the C locale,
    // '.' is the decimal point whatever the process locale is.
    static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // When the C locale cannot be created, plain strtod reads the number in the current locale.
    double v = c_locale ? ::strtod_l(number.c_str(), nullptr, c_locale) : std::strtod(number.c_str(), nullptr);
    return static_cast<float>(v);
}

// ---- encodings --------------------------------------------------------------

std::u16string ansi_to_wide(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    // Reads up to the first NUL; characters above U+FFFF become surrogate pairs.
    decode_ansi(text, [&](char32_t cp) { append_utf16(out, cp); });
    return out;
}

std::string wide_to_ansi(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u == 0) break;
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A lone surrogate of either kind becomes U+FFFD.
            u = 0xFFFD;
        }
        // The output is UTF-8.
        append_utf8(out, u);
    }
    return out;
}

std::string ansi_to_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Valid UTF-8 passes unchanged, so a second run over the output changes nothing.
    decode_ansi(text, [&](char32_t cp) { append_utf8(out, cp); });
    return out;
}

std::string utf8_to_ansi(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        if (s[i] == 0) break;
        char32_t cp;
        std::size_t bad;
        std::size_t len = decode_utf8(s, n, i, cp, bad);
        if (len) {
            // A valid sequence is copied as its original bytes.
            out.append(text, i, len);
            i += len;
        } else {
            append_utf8(out, 0xFFFD);
            // Writes one U+FFFD for each maximal ill-formed subpart: E2 82 41 gives EF BF BD, then
            // 41.
            i += bad;
        }
    }
    return out;
}

bool is_plain_utf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        // Any NUL fails here, whereas is_utf8 stops at one; empty text passes and ASCII control
        // bytes are accepted.
        if (s[i] == 0) return false;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        std::size_t bad;
        const std::size_t len = decode_utf8(s, n, i, cp, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

bool is_utf8(const std::string& text) {
    // Empty text does not count as UTF-8; ensure_utf8 then calls ansi_to_utf8, which also returns
    // "".
    if (text.empty()) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = s[i];
        // The first NUL ends the check with success, whatever follows it.
        if (b == 0) return true;
        if (b < 0x80) {
            // Below 0x80 only tab, LF, CR and 20-7E are accepted; any other control byte or 7F
            // makes the text fail.
            if (!(b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E))) return false;
            ++i;
            continue;
        }
        char32_t cp;
        std::size_t bad;
        std::size_t len = decode_utf8(s, n, i, cp, bad);
        if (!len) return false;
        i += len;
    }
    return true;
}

// Text that passes is_utf8 goes through utf8_to_ansi, which copies valid UTF-8 up to its first
// NUL; other text is returned as it is.
std::string ensure_ansi(const std::string& text) { return is_utf8(text) ? utf8_to_ansi(text) : text; }

// Text that fails is_utf8, such as one with a lone E9 byte or a control byte, goes through
// ansi_to_utf8, which keeps the valid UTF-8 in it.
std::string ensure_utf8(const std::string& text) { return is_utf8(text) ? text : ansi_to_utf8(text); }

std::u16string to_bstr(const std::string& text) { return ansi_to_wide(text); }

std::string from_bstr(const std::u16string& bstr) { return wide_to_ansi(bstr); }

// ---- split, join, prefixes --------------------------------------------------

string_list split(const std::string& text, const std::string& separator) {
    string_list pieces;
    // An empty separator gives the whole text as one piece, or no piece for empty text.
    if (separator.empty()) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    std::size_t b = 0;
    for (;;) {
        std::size_t e = text.find(separator, b);
        std::size_t end = (e == std::string::npos) ? text.size() : e;
        // Empty pieces are dropped: "a,,b" split on "," gives "a" and "b".
        if (end > b) pieces.emplace_back(text, b, end - b);
        if (e == std::string::npos) break;
        b = e + separator.size();
    }
    return pieces;
}

namespace {
// Works for any range of std::string; the separator goes only between elements, so a single
// element comes back alone and an empty list gives "".
template <class L>
std::string join_impl(const L& list, const std::string& separator) {
    std::string r;
    bool first = true;
    for (const std::string& s : list) {
        if (!first) r += separator;
        r += s;
        first = false;
    }
    return r;
}
}  // namespace

std::string join(const string_list& list, const std::string& separator) { return join_impl(list, separator); }

std::string join(const std::list<std::string>& list, const std::string& separator) {
    return join_impl(list, separator);
}

std::string join(std::initializer_list<std::string> list, const std::string& separator) {
    return join_impl(list, separator);
}

std::string remove_prefix(const std::string& text, const std::string& prefix) {
    return starts_with(text, prefix) ? text.substr(prefix.size()) : text;
}

std::string remove_suffix(const std::string& text, const std::string& suffix) {
    return ends_with(text, suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

std::string unprefix(const std::string& text, const string_set& prefixes) {
    // A space goes after every apostrophe, so an elided article becomes a word of its own:
    // "l'amour" becomes "l' amour".
    std::string t = replace_all(text, "'", "' ");
    string_list words = split(t, " ");
    // Only the first word is checked against the set, byte-exact. The cut removes that word and
    // the space after it, and the apostrophe spacing stays in the result either way.
    if (!words.empty() && prefixes.count(words.front())) {
        std::size_t cut = std::min(t.size(), words.front().size() + 1);
        return t.substr(cut);
    }
    return t;
}

std::string remove_words(const std::string& text, const string_set& words) {
    std::string t = replace_all(text, "'", "' ");
    // Brackets and hyphens also separate words, and the kept words are joined with single spaces:
    // "Song (Live)" with {"Live"} gives "Song".
    for (char c : std::string("()[]-")) std::replace(t.begin(), t.end(), c, ' ');
    string_list kept;
    for (std::string& w : split(t, " ")) {
        if (!words.count(w)) kept.push_back(std::move(w));
    }
    return trim(join(kept, " "), ' ');
}

std::string remove_accents(const std::string& text, bool lower) {
    // Decoded first, so single-byte Windows-1252 letters and two-byte UTF-8 letters fold alike.
    std::u16string w = ansi_to_wide(text);
    for (char16_t& u : w) {
        // Only U+00C0-U+00FF letters with a table entry change: "é" becomes "e", while "Å", "Æ"
        // and "ß" stay.
        if (u >= 0xC0 && u <= 0xFF && accent_fold[u - 0xC0]) u = static_cast<char16_t>(accent_fold[u - 0xC0]);
    }
    // The result is UTF-8, and the lowering afterwards touches only ASCII.
    std::string r = wide_to_ansi(w);
    return lower ? to_lower(r) : r;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values above U+10FFFF cannot be encoded and become U+FFFD.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Example: U+00E9 gives C0 | 3 = C3, followed by 80 | 0x29 = A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace str_utils
