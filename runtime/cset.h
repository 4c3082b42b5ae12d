#pragma once
// A set of byte values (256 bits): bit b of byte b/8, least significant bit
// first, is set when byte value b is a member. Drives the token and line
// reading of the streams.
#include <cstdint>

namespace pt {

class cset {
public:
    constexpr cset() : bits_{} {}
    // A set built by assign(text).
    explicit cset(const char* text) : bits_{} { assign(text); }

    // "*" alone: all 256 values. Otherwise the set is cleared and each
    // element of the text added:
    //   x      the character x;
    //   x-y    every value from x to y inclusive (nothing when y < x);
    //   ~hh    the byte of one or two hex digits (either case), e.g. "~0a";
    //   ~c     any other character c itself ("~-", "~~").
    // Range ends may be written with "~" too ("~00-~1f").
    void assign(const char* text);

    void clear();
    void fill();
    void include(unsigned char b) { bits_[b >> 3] |= static_cast<uint8_t>(1u << (b & 7)); }
    void include(unsigned char lo, unsigned char hi);
    void exclude(unsigned char b) { bits_[b >> 3] &= static_cast<uint8_t>(~(1u << (b & 7))); }
    // Removes every member of other.
    void subtract(const cset& other);

    bool contains(unsigned char b) const { return (bits_[b >> 3] >> (b & 7)) & 1u; }
    bool operator[](unsigned char b) const { return contains(b); }
    int size() const;  // number of members

    bool operator==(const cset& other) const;
    bool operator!=(const cset& other) const { return !(*this == other); }

    const uint8_t* data() const { return bits_; }

    // All byte values but LF and CR: the bytes of one text line.
    static const cset& line_chars();

private:
    uint8_t bits_[32];
};

// The value of a hexadecimal digit (either case); -1 for any other
// character.
constexpr int hex_value(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

}  // namespace pt
