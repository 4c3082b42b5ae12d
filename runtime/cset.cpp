/*
 * Builds and tests sets of byte values, one bit per value in the 32 bytes of bits_. assign()
 * parses a set text with ranges and "~" escapes through read_element(); the other methods work
 * byte by byte on bits_.
 */
#include "runtime/cset.h"

#include <cstring>

namespace pt {

namespace {

// Reads one element at p (a plain character or a "~" escape) and advances p.
unsigned char read_element(const char*& p) {
    if (*p != '~') return static_cast<unsigned char>(*p++);
    ++p;                      // the "~"
    if (*p == 0) return '~';  // a "~" that ends the text stands for itself
    // Example: "~41" reads two hex digits and gives 0x41; "~4z" gives 4 and leaves "z" to be read
    // next; "~z" gives "z" itself.
    int h = hex_value(*p);
    if (h < 0) return static_cast<unsigned char>(*p++);
    ++p;
    int l = hex_value(*p);
    if (l < 0) return static_cast<unsigned char>(h);
    ++p;
    return static_cast<unsigned char>(h * 16 + l);
}

}  // namespace

void cset::assign(const char* text) {
    // Only a text of exactly "*" means every byte; a "*" inside a longer text is a plain element.
    if (text != nullptr && text[0] == '*' && text[1] == 0) {
        fill();
        return;
    }
    clear();
    if (text == nullptr) return;
    const char* p = text;
    while (*p != 0) {
        unsigned char first = read_element(p);
        // A "-" with more text after it makes a range: "a-c" includes a, b and c, while in "a-"
        // the trailing "-" is an element of its own.
        if (*p == '-' && p[1] != 0) {
            ++p;
            unsigned char last = read_element(p);
            include(first, last);
        } else {
            include(first);
        }
    }
}

void cset::clear() { std::memset(bits_, 0, sizeof bits_); }

void cset::fill() { std::memset(bits_, 0xff, sizeof bits_); }

void cset::include(unsigned char lo, unsigned char hi) {
    // When lo > hi the range is empty, so "z-a" adds nothing; the int loop keeps hi = 255 from
    // wrapping.
    for (int b = lo; b <= hi; ++b) include(static_cast<unsigned char>(b));
}

void cset::subtract(const cset& other) {
    for (int i = 0; i < 32; ++i) bits_[i] &= static_cast<uint8_t>(~other.bits_[i]);
}

int cset::size() const {
    int n = 0;
    for (uint8_t byte : bits_) n += __builtin_popcount(byte);
    return n;
}

bool cset::operator==(const cset& other) const { return std::memcmp(bits_, other.bits_, sizeof bits_) == 0; }

const cset& cset::line_chars() {
    // Built once on first use as a static local: every byte except line feed and carriage return.
    static const cset lines = [] {
        cset s;
        s.fill();
        s.exclude('\n');
        s.exclude('\r');
        return s;
    }();
    return lines;
}

}  // namespace pt
