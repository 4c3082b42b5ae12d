/*
 * Computes the MD5 digest of a stored text. The bytes flow through a context with init, update and
 * final, and transform mixes each full 64-byte block into four state words. final pads the
 * message, appends its bit length and writes the state out little-endian. CMD5 keeps the input,
 * the 16 digest bytes and their 32-digit hex text, and a valid flag that both getters check before
 * they give out either.
 */
#include "utils/md5.h"

#include <cstring>

namespace {

// The RFC 1321 context: four state words, the message length in bits and
// the bytes of a block not yet transformed.
struct md5_context {
    std::uint32_t state[4];
    std::uint64_t bit_count;
    std::uint8_t block[64];
};

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr std::uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Every n passed comes from shifts (4 to 23), so neither shift is by 32 or by 0.
inline std::uint32_t rotate_left(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(std::uint32_t state[4], const std::uint8_t block[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // Words are read little-endian: bytes 01 02 03 04 make 0x04030201.
        x[i] = std::uint32_t(block[4 * i]) | (std::uint32_t(block[4 * i + 1]) << 8) |
               (std::uint32_t(block[4 * i + 2]) << 16) | (std::uint32_t(block[4 * i + 3]) << 24);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        // Each run of 16 steps has its own mixing function, word order and rotation row. k picks
        // the word: step 17, in round 1, takes word (5*17+1)%16 = 6.
        const int round = i / 16;
        std::uint32_t f;
        int k;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                k = i;
                break;
            case 1:
                f = (b & d) | (c & ~d);
                k = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                k = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                k = (7 * i) % 16;
                break;
        }
        const std::uint32_t sum = a + f + x[k] + sine_table[i];
        // The registers move one place each step, and only b takes the newly mixed value.
        a = d;
        d = c;
        c = b;
        b = b + rotate_left(sum, shifts[round][i % 4]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}

void init(md5_context& ctx) {
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.bit_count = 0;
}

void update(md5_context& ctx, const std::uint8_t* data, std::size_t length) {
    // Bytes waiting in block, from the running bit count: after 70 bytes, 560 bits / 8 % 64 = 6.
    std::size_t used = std::size_t(ctx.bit_count / 8 % 64);
    ctx.bit_count += std::uint64_t(length) * 8;
    std::size_t i = 0;
    // With used 6 and length 200, 58 bytes complete the buffered block, two whole blocks (bytes 58
    // to 185) are transformed straight from data, and 14 are kept.
    if (used + length >= 64) {
        i = 64 - used;
        std::memcpy(ctx.block + used, data, i);
        transform(ctx.state, ctx.block);
        for (; i + 64 <= length; i += 64) transform(ctx.state, data + i);
        used = 0;
    }
    std::memcpy(ctx.block + used, data + i, length - i);
}

void final(md5_context& ctx, std::uint8_t digest[16]) {
    std::uint8_t length_bytes[8];
    // Taken before padding, because the update calls below also add to bit_count.
    for (int i = 0; i < 8; ++i) length_bytes[i] = std::uint8_t(ctx.bit_count >> (8 * i));
    // A 1 bit, then zeros up to 56 bytes modulo 64, then the length.
    static const std::uint8_t padding[64] = {0x80};
    const std::size_t used = std::size_t(ctx.bit_count / 8 % 64);
    // Pads so the last block has 56 bytes left for the length. With used 6 it adds 50 bytes; with
    // used 60 it adds 60 bytes, and (60+60) % 64 = 56 in a new block.
    update(ctx, padding, used < 56 ? 56 - used : 120 - used);
    update(ctx, length_bytes, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = std::uint8_t(ctx.state[i] >> (8 * j));
    }
    // Nothing of the message stays in the context.
    std::memset(&ctx, 0, sizeof ctx);
}

}  // namespace

CMD5::CMD5() = default;

CMD5::CMD5(const char* text) { SetInput(text); }

CMD5::~CMD5() = default;

bool CMD5::SetInput(const char* text) {
    // A null text leaves has_input_ false, so Compute fails and both getters give null.
    has_input_ = text != nullptr;
    input_ = text != nullptr ? text : "";
    valid_ = Compute();
    return valid_;
}

bool CMD5::Compute() {
    if (!has_input_) {
        valid_ = false;
        return false;
    }
    md5_context ctx;
    init(ctx);
    update(ctx, reinterpret_cast<const std::uint8_t*>(input_.data()), input_.size());
    final(ctx, digest_);
    // Each byte becomes two digits, high nibble first: 0x3c gives "3c".
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        hex_[2 * i] = digits[digest_[i] >> 4];
        hex_[2 * i + 1] = digits[digest_[i] & 0x0f];
    }
    hex_[32] = '\0';
    valid_ = true;
    return true;
}

const char* CMD5::GetHexDigest() const { return valid_ ? hex_ : nullptr; }

const std::uint8_t* CMD5::GetDigest() const { return valid_ ? digest_ : nullptr; }

bool CMD5::HexDigestsEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Every byte is looked at, whatever differs first; the volatile keeps the
    // compiler from turning the loop back into an early exit.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}
