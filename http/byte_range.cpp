/*
 * Reads one byte range from a Range header value against a resource size, and renders the matching
 * Content-Range value. parse trims the text, checks the unit without regard to case, splits the
 * single spec at its first dash and reads each side with read_number. Any failure returns the
 * default result, whose kind is none; content_range then formats whatever parse left in kind,
 * first and last.
 */
#include "http/byte_range.h"

#include <limits>

#include "utils/str_utils.h"

namespace {

// Marks an open end ("bytes=5-") and is the value read_number saturates to, so an oversized number
// lands past any size.
constexpr uint64_t huge = std::numeric_limits<uint64_t>::max();

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string trim_spaces(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Digits only (at least one); saturates at the largest value.
bool read_number(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test fires before value * 10 + digit could exceed the maximum, so twenty-five nines
        // read as huge instead of a wrapped small number; once huge, the value stays huge.
        value = value > (huge - digit) / 10 ? huge : value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

std::string byte_range::content_range(uint64_t size) const {
    switch (kind) {
        case satisfiable:
            return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
        case unsatisfiable:
            return "bytes */" + std::to_string(size);
        // Kind none has no Content-Range, so callers get an empty string.
        default:
            return std::string();
    }
}

byte_range byte_range::parse(const std::string& header, uint64_t size) {
    byte_range result;
    const std::string value = trim_spaces(header);
    static const std::string unit = "bytes=";
    if (!str_utils::istarts_with(value, unit)) return result;
    const std::string spec = trim_spaces(value.substr(unit.size()));
    if (spec.find(',') != std::string::npos) return result;  // several ranges: served whole
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos) return result;
    const std::string a = trim_spaces(spec.substr(0, dash));
    const std::string b = trim_spaces(spec.substr(dash + 1));

    if (a.empty()) {
        // Suffix form: the last n bytes.
        uint64_t n = 0;
        if (!read_number(b, n)) return result;
        if (n == 0 || size == 0) {
            result.kind = unsatisfiable;
            return result;
        }
        result.kind = satisfiable;
        // With size 1000, "bytes=-300" gives 700..999, and "bytes=-5000" gives the whole resource,
        // 0..999, instead of failing.
        result.first = n >= size ? 0 : size - n;
        result.last = size - 1;
        return result;
    }

    uint64_t first = 0;
    if (!read_number(a, first)) return result;
    // An absent end means "to the end": huge is clamped to size - 1 below, so "bytes=10-" on 100
    // bytes gives 10..99.
    uint64_t last = huge;
    if (!b.empty()) {
        if (!read_number(b, last)) return result;
        if (last < first) return result;  // invalid: the Range is ignored
    }
    // Checked after the b < a test, so "bytes=200-100" is ignored even when 200 is past the end,
    // while "bytes=200-300" on 100 bytes is unsatisfiable. With size 0 every range lands here.
    if (first >= size) {
        result.kind = unsatisfiable;
        return result;
    }
    result.kind = satisfiable;
    result.first = first;
    result.last = last >= size ? size - 1 : last;
    return result;
}
