/*
 * Reads allowed-address entries and whole lists. Blanks around an entry are trimmed, the keywords
 * match in any case, and anything else must be a four-part dotted pattern, stored as a value and
 * mask pair. read_address_list then folds the entries into the flags used by the access checks,
 * keeping the texts it could not read.
 */
#include "utils/address_entry.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string without_blanks(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Four parts separated by dots, each "*" or 1 to 3 decimal digits up to 255.
bool read_pattern(const std::string& text, pt::ipmask& out) {
    pt::ipaddress value(0u);
    pt::ipaddress mask(0u);
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t end = text.find('.', start);
        if (part == 3) {
            if (end != std::string::npos) return false;
            end = text.size();
        } else if (end == std::string::npos) {
            return false;
        }
        const std::string piece = text.substr(start, end - start);
        if (piece != "*") {
            if (piece.empty() || piece.size() > 3 || piece.find_first_not_of("0123456789") != std::string::npos) {
                return false;
            }
            // stoi cannot throw here: the piece is one to three digits, so at most 999.
            const int n = std::stoi(piece);
            if (n > 255) return false;
            value.data[part] = static_cast<uint8_t>(n);
            mask.data[part] = 255;
        }
        start = end + 1;
    }
    out = pt::ipmask{value, mask};
    return true;
}

}  // namespace

address_entry address_entry::read(const std::string& text) {
    address_entry e;
    if (text.size() > max_length) return e;
    const std::string t = without_blanks(text);
    if (t == "*") {
        e.what = kind::any;
    } else if (str_utils::iequals(t, "localhost")) {
        e.what = kind::localhost;
    } else if (str_utils::iequals(t, "subnet")) {
        e.what = kind::subnet;
    } else if (read_pattern(t, e.pattern)) {
        // Four stars give an all-zero mask that matches every address, so the entry is stored as
        // any.
        e.what = e.pattern.mask.ldata == 0 ? kind::any : kind::pattern;
    }
    return e;
}

address_list read_address_list(const string_list& list) {
    address_list out;
    if (list.empty()) {
        out.any = true;
        out.any_family = true;
        return out;
    }
    for (const std::string& text : list) {
        const address_entry e = address_entry::read(text);
        if (!e.readable()) {
            out.unreadable.push_back(text);
            continue;
        }
        if (e.what == address_entry::kind::any) {
            out.any = true;
            // Only a literal "*" sets any_family; "*.*.*.*" also reads as any but leaves it false.
            out.any_family = out.any_family || without_blanks(text) == "*";
        }
        out.entries.push_back(e);
    }
    if (out.entries.empty()) {
        out.none_readable = true;
        address_entry own;
        own.what = address_entry::kind::localhost;
        out.entries.push_back(own);
    }
    return out;
}
