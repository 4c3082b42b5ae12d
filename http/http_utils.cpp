/*
 * Implements the web's text helpers: percent-encoding and decoding, character references, form
 * fields, HTTP dates in and out, bounded numbers, random uuids, MD5 digests, error texts and
 * masking of tokens in logged URIs. Dates are read by small matchers that advance a shared
 * pointer, and a parser gives up at the first one that fails. parse_http_date tries the RFC 1123,
 * RFC 850 and asctime parsers in that order, each on a zeroed struct tm. The entity table is built
 * once, and entity_codes inverts it on first use. format_http_date keeps a two-entry cache per
 * thread, so threads share only tables built once.
 */
#include "http/http_utils.h"

#include <errno.h>
#include <netdb.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/secure_random.h"
#include "runtime/cset.h"
#include "utils/md5.h"
#include "utils/str_utils.h"

namespace {

// Indexed as struct tm counts: day 0 is Sunday and month 0 is January. Both the parsers and
// make_http_date rely on that.
const char* const day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const long_day_names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The inverse of html_entity_table (name to code point), built on first call; html_unescape looks
// names up here.
const std::map<std::string, unsigned>& entity_codes() {
    static const std::map<std::string, unsigned> codes = [] {
        std::map<std::string, unsigned> m;
        for (const auto& e : html_entity_table()) m[e.second] = e.first;
        return m;
    }();
    return codes;
}

// Matches one of the names at p without regard to case; its index or -1.
int match_name(const char*& p, const char* const* names, int count) {
    // Names are tried in order, and only the name's own length is compared. So "Sunday, ..."
    // matches "Sun" and leaves "day, ", and the RFC 1123 parser then fails at ", " and the next
    // form is tried.
    for (int i = 0; i < count; ++i) {
        std::size_t n = std::strlen(names[i]);
        if (::strncasecmp(p, names[i], n) == 0) {
            p += n;
            return i;
        }
    }
    return -1;
}

bool match_literal(const char*& p, const char* literal) {
    std::size_t n = std::strlen(literal);
    if (std::strncmp(p, literal, n) != 0) return false;
    p += n;
    return true;
}

// A run of 1..max_digits decimal digits within [lo, hi].
bool match_number(const char*& p, int max_digits, int lo, int hi, int& out) {
    // A run longer than max_digits fails and is not cut short: "123" with a maximum of 2 is
    // refused. Leading zeros count as digits, so "06" is two digits with value 6.
    int v = 0, n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (++n > max_digits) return false;
        v = v * 10 + (*p - '0');
        ++p;
    }
    if (n == 0 || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool match_time(const char*& p, struct tm& t) {
    // Seconds up to 60 admit a leap second.
    return match_number(p, 2, 0, 23, t.tm_hour) && match_literal(p, ":") && match_number(p, 2, 0, 59, t.tm_min) &&
           match_literal(p, ":") && match_number(p, 2, 0, 60, t.tm_sec);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
const char* parse_rfc1123(const char* p, struct tm& t) {
    int year = 0;
    // The weekday is matched but never checked against the date.
    if ((t.tm_wday = match_name(p, day_names, 7)) < 0) return nullptr;
    if (!match_literal(p, ", ") || !match_number(p, 2, 1, 31, t.tm_mday) || !match_literal(p, " ")) return nullptr;
    if ((t.tm_mon = match_name(p, month_names, 12)) < 0) return nullptr;
    if (!match_literal(p, " ") || !match_number(p, 4, 1900, 9999, year) || !match_literal(p, " ")) return nullptr;
    t.tm_year = year - 1900;
    if (!match_time(p, t) || !match_literal(p, " GMT")) return nullptr;
    return p;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year below 70 is 20xx.
const char* parse_rfc850(const char* p, struct tm& t) {
    int year = 0;
    if ((t.tm_wday = match_name(p, long_day_names, 7)) < 0) return nullptr;
    if (!match_literal(p, ", ") || !match_number(p, 2, 1, 31, t.tm_mday) || !match_literal(p, "-")) return nullptr;
    if ((t.tm_mon = match_name(p, month_names, 12)) < 0) return nullptr;
    // y marks the "-", so p - y == 3 demands exactly two year digits: "-94" passes and "-4" is
    // refused.
    const char* y = p;
    if (!match_literal(p, "-") || !match_number(p, 2, 0, 99, year) || p - y != 3 || !match_literal(p, " ")) {
        return nullptr;
    }
    // tm_year counts from 1900: "94" gives 94 (1994) and "05" gives 105 (2005).
    t.tm_year = year < 70 ? year + 100 : year;
    if (!match_time(p, t) || !match_literal(p, " GMT")) return nullptr;
    return p;
}

// "Sun Nov  6 08:49:37 1994"
const char* parse_asctime(const char* p, struct tm& t) {
    int year = 0;
    if ((t.tm_wday = match_name(p, day_names, 7)) < 0 || !match_literal(p, " ")) return nullptr;
    if ((t.tm_mon = match_name(p, month_names, 12)) < 0 || !match_literal(p, " ")) return nullptr;
    // asctime pads a one-digit day with a space ("Nov  6"), and that extra space is skipped here.
    if (*p == ' ') ++p;
    if (!match_number(p, 2, 1, 31, t.tm_mday) || !match_literal(p, " ") || !match_time(p, t) ||
        !match_literal(p, " ") || !match_number(p, 4, 1900, 9999, year)) {
        return nullptr;
    }
    t.tm_year = year - 1900;
    return p;
}

}  // namespace

// Built once on first call, then only read.
const std::map<unsigned, std::string>& html_entity_table() {
    static const std::map<unsigned, std::string> table = [] {
        static const char* const latin1[96] = {
            "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
            "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
            "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
            "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
            "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
            "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
            "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
            "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
            "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
            "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
        };
        // latin1[i] names code point 160 + i, from "nbsp" at 160 to "yuml" at 255.
        std::map<unsigned, std::string> m{{34, "quot"}, {38, "amp"}, {39, "#39"}, {60, "lt"}, {62, "gt"}};
        for (unsigned i = 0; i < 96; ++i) m[160 + i] = latin1[i];
        return m;
    }();
    return table;
}

void url_encode(const std::string& text, std::string& out) {
    static const char digits[] = "0123456789abcdef";
    // Unreserved characters (ASCII letters, digits, "-._~") stay.
    static const auto unreserved = [] {
        std::array<bool, 256> a{};
        for (int c = 0; c < 256; ++c) {
            a[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
                   c == '_' || c == '~';
        }
        return a;
    }();
    // The text is written straight into out, which first grows to the worst case of three bytes
    // per input byte and is then cut to what was written. For example, "a b" reserves 9 bytes,
    // writes "a%20b" and keeps 5.
    const std::size_t start = out.size();
    out.resize(start + text.size() * 3);
    char* p = &out[start];
    for (unsigned char c : text) {
        if (unreserved[c]) {
            *p++ = static_cast<char>(c);
        } else {
            *p++ = '%';
            *p++ = digits[c >> 4];
            *p++ = digits[c & 15];
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string url_encode(const std::string& text) {
    std::string out;
    url_encode(text, out);
    return out;
}

namespace {

// url_decode (or, without plus_is_space, url_decode_path) where the text
// lies: the decoded text is never longer.
void url_decode_in_place(std::string& text, bool plus_is_space = true) {
    // write never overtakes i, because each step consumes at least as many bytes as it writes. A
    // decoded byte is never read again, so "%2B" stays "+" and does not become a space.
    std::size_t write = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '+' && plus_is_space) {
            text[write++] = ' ';
        } else if (c == '%' && i + 2 < n && pt::hex_value(text[i + 1]) >= 0 && pt::hex_value(text[i + 2]) >= 0) {
            text[write++] = static_cast<char>(pt::hex_value(text[i + 1]) * 16 + pt::hex_value(text[i + 2]));
            i += 2;
        } else {
            text[write++] = c;
        }
    }
    text.resize(write);
}

}  // namespace

std::string url_decode(const std::string& text) {
    std::string out(text);
    url_decode_in_place(out);
    return out;
}

std::string url_decode_path(const std::string& text) {
    std::string out(text);
    url_decode_in_place(out, false);
    return out;
}

std::string html_unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0, n = text.size();
    while (i < n) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        // The name runs up to ";" or a space. next steps past a ";" but not past a space, which is
        // copied on the following pass.
        std::size_t start = i + 1, j = start;
        while (j < n && text[j] != ';' && text[j] != ' ') ++j;
        // For example, "AT&T" has no terminator and is kept whole.
        if (j >= n) {
            // No terminator before the end: "&" and the rest stay as they are.
            out.append(text, i, std::string::npos);
            break;
        }
        std::string name = text.substr(start, j - start);
        std::size_t next = text[j] == ';' ? j + 1 : j;
        // "&;" gives "&", and "a & b" comes out unchanged.
        if (name.empty()) {
            out += '&';
        } else if (name[0] == '#') {
            unsigned long cp = 0;
            std::size_t k = 1;
            bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            if (hex) k = 2;
            // Digits are read up to the first non-digit, and the rest of the name is ignored:
            // "&#65x;" gives "A". Once past the limit, cp is clamped on every further digit, so it
            // cannot overflow however long the run is.
            for (; k < name.size(); ++k) {
                int d = hex ? pt::hex_value(name[k])
                            : (std::isdigit(static_cast<unsigned char>(name[k])) ? name[k] - '0' : -1);
                if (d < 0) break;
                cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
                if (cp > 0x10FFFF) cp = 0x110000;  // out of range: U+FFFD below
            }
            str_utils::append_utf8(out, static_cast<char32_t>(cp));
        } else {
            auto it = entity_codes().find(name);
            if (it != entity_codes().end()) {
                str_utils::append_utf8(out, it->second);
            } else {
                out += "&" + name + ";";
            }
        }
        i = next;
    }
    return out;
}

void parse_query_string(const std::string& text, std::map<std::string, std::string>& params) {
    for (const std::string& piece : str_utils::split(text, "&")) {
        string_list pair = str_utils::split(piece, "=");
        if (pair.size() != 2) continue;
        // The value is URL-decoded before it is unescaped: "%26amp%3B" becomes "&amp;" and then
        // "&". The name is lower-cased but not decoded.
        params[str_utils::to_lower(pair[0])] = html_unescape(url_decode(pair[1]));
    }
}

namespace {

// Where the value of the last form field `name` lies in the text, as
// parse_query_string splits it: pieces between "&", each of exactly two
// runs between "=" (empty pieces and runs dropped), the first the name in
// any case. False when none is there.
bool find_form_field(const std::string& text, const std::string& name, std::size_t& from, std::size_t& to) {
    bool found = false;
    const std::size_t n = text.size();
    // The loop runs over every piece, so the last match wins: in "x=1&X=2", the field "x" gives
    // the range of "2". Empty pieces ("&&") have no runs and are passed over.
    for (std::size_t piece = 0; piece < n;) {
        std::size_t end = text.find('&', piece);
        if (end == std::string::npos) end = n;
        std::size_t runs[2][2];
        int count = 0;
        for (std::size_t i = piece; i < end;) {
            while (i < end && text[i] == '=') ++i;
            if (i == end) break;
            const std::size_t start = i;
            while (i < end && text[i] != '=') ++i;
            // Runs past the second are counted but not stored, so "a=b=c" has three runs and is
            // skipped.
            if (count < 2) {
                runs[count][0] = start;
                runs[count][1] = i;
            }
            ++count;
        }
        // The length is compared before iequals, so the substring is taken only when it could
        // match.
        if (count == 2 && runs[0][1] - runs[0][0] == name.size() &&
            str_utils::iequals(text.substr(runs[0][0], name.size()), name)) {
            from = runs[1][0];
            to = runs[1][1];
            found = true;
        }
        piece = end + 1;
    }
    return found;
}

}  // namespace

bool url_decoded_form_field(const std::string& text, const std::string& name, std::string& value) {
    std::size_t from = 0, to = 0;
    if (!find_form_field(text, name, from, to)) return false;
    // Only the value's bytes are copied, then decoded with "+" read as a space.
    value.assign(text, from, to - from);
    url_decode_in_place(value);
    return true;
}

bool take_url_decoded_form_field(std::string& text, const std::string& name, std::string& value) {
    std::size_t from = 0, to = 0;
    if (!find_form_field(text, name, from, to)) return false;
    // The tail is cut first, so cutting the head moves only the value's bytes.
    text.erase(to);
    text.erase(0, from);
    url_decode_in_place(text);
    value.swap(text);
    // value now holds the decoded field. Swapping with an empty string frees the old contents of
    // value, which the first swap left in text, so text ends empty.
    std::string().swap(text);
    return true;
}

namespace {

std::string make_http_date(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    // gmtime_r fails for a time that does not fit a struct tm.
    if (::gmtime_r(&t, &tm) == nullptr) return std::string();
    long year = static_cast<long>(tm.tm_year) + 1900;
    // Keeps the year at four digits in the "%04ld" field.
    if (year < 1 || year > 9999) return std::string();
    return str_utils::format("%s, %02d %s %04ld %02d:%02d:%02d GMT", day_names[tm.tm_wday], tm.tm_mday,
                             month_names[tm.tm_mon], year, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string format_http_date(int64_t seconds) {
    // An answer dates itself and often names one other time (Last-Modified):
    // the last two texts of this thread are kept, each good for its second.
    struct kept {
        // INT64_MIN marks a slot that has not been filled yet.
        int64_t seconds = INT64_MIN;
        std::string text;
    };
    // thread_local, so no lock is needed. Slots are refilled in turn: a third distinct second
    // replaces the slot filled earlier. An empty text for an unshowable time is kept too.
    thread_local kept last[2];
    thread_local int next = 0;
    for (const kept& k : last) {
        if (k.seconds == seconds) return k.text;
    }
    kept& k = last[next];
    next ^= 1;
    k.seconds = seconds;
    k.text = make_http_date(seconds);
    return k.text;
}

const char* parse_http_date(const char* text, struct tm& out) {
    if (!text) return nullptr;
    // Each form gets a fresh tm, so a partial match cannot leak fields. out is left untouched when
    // none matches.
    const char* (*forms[])(const char*, struct tm&) = {parse_rfc1123, parse_rfc850, parse_asctime};
    for (auto form : forms) {
        struct tm t {};
        const char* rest = form(text, t);
        if (rest) {
            out = t;
            return rest;
        }
    }
    return nullptr;
}

bool parse_http_date(const std::string& text, int64_t& seconds) {
    struct tm t {};
    if (!parse_http_date(text.c_str(), t)) return false;
    // timegm reads the fields as UTC.
    seconds = static_cast<int64_t>(::timegm(&t));
    return true;
}

bool parse_bounded_number(const std::string& text, int64_t minimum, int64_t maximum, int64_t& out) {
    std::size_t i = 0;
    int64_t v = 0;
    // Text after the digits is ignored: "42abc" gives 42. A sign is not a digit, so "-5" is
    // refused.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (v > (INT64_MAX - 9) / 10) return false;  // beyond any bound
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    if (i == 0 || v < minimum || v > maximum) return false;
    out = v;
    return true;
}

std::string generate_uuid() {
    unsigned char b[16];
    platform::secure_random_bytes(b, sizeof(b));
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    // Dashes before bytes 4, 6, 8 and 10 group the 32 hex digits as 8-4-4-4-12, 36 characters in
    // all.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

std::string md5_hex(const std::string& text) {
    // The empty text returns "" without hashing.
    if (text.empty()) return std::string();
    CMD5 md5(text.c_str());
    const char* hex = md5.GetHexDigest();
    return hex ? std::string(hex) : std::string();
}

std::string format_system_error(int code) {
    char buf[256];
    buf[0] = 0;
    // GNU strerror_r returns the text, which may or may not be in buf.
    const char* text = ::strerror_r(code, buf, sizeof(buf));
    // A text starting "Unknown error" counts as none, so the caller gets the plain number.
    if (!text || !*text || std::strncmp(text, "Unknown error", 13) == 0) return std::to_string(code);
    return text;
}

std::string format_resolver_error(int code) {
    // EAI_SYSTEM means the cause is in errno.
    if (code == EAI_SYSTEM) return format_system_error(errno);
    const char* text = ::gai_strerror(code);
    return text && *text ? std::string(text) : std::to_string(code);
}

// Reads errno as it stands, so call it before anything that may change errno.
std::string socket_error_text() { return format_system_error(errno); }

std::string loggable_uri(const std::string& text) {
    static const std::string name = "token=";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // The parameter name is matched only right after "?" or "&", and case does not matter. For
    // example, "/a?token=abcdefghijk&x=1" gives "/a?token=abcdefgh...&x=1".
    while (i < text.size()) {
        const bool at_parameter = (text[i] == '?' || text[i] == '&') && i + 1 + name.size() <= text.size() &&
                                  str_utils::iequals(text.substr(i + 1, name.size()), name);
        if (!at_parameter) {
            out += text[i++];
            continue;
        }
        out.append(text, i, 1 + name.size());
        i += 1 + name.size();
        std::size_t end = i;
        while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != '#') ++end;
        // Values of eight characters or fewer are copied whole, with no "...".
        if (end - i > 8) {
            out.append(text, i, 8);
            out += "...";
        } else {
            out.append(text, i, end - i);
        }
        i = end;
    }
    return out;
}
