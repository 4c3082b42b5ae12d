#pragma once
// Inputs and checks shared by the DEFLATE and ZIP tests: deterministic test
// data and an independent decoder (zlib's raw inflate).
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

namespace deflate_test {

// Pseudo-random bytes (incompressible), the same for the same seed.
inline std::string random_bytes(std::size_t n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen() & 0xff);
    return s;
}

// Text made of words, with the repetitions of real prose.
inline std::string text(std::size_t n, unsigned seed = 2) {
    static const char* const words[] = {"the",    "music",   "server",  "indexes",     "photo",    "and",
                                        "video",  "folders", "into",    "a",           "media",    "database",
                                        "serves", "them",    "to",      "televisions", "over",     "network",
                                        "album",  "artist",  "track",   "of",          "playlist", "renderer",
                                        "stream", "with",    "picture", "thumbnail",   "library",  "share"};
    std::mt19937 gen(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        s += words[gen() % (sizeof words / sizeof words[0])];
        s += (gen() % 11 == 0) ? ".\n" : " ";
    }
    s.resize(n);
    return s;
}

// Decodes a raw DEFLATE stream; false when zlib finds it invalid or when it
// does not end exactly at the end of the input.
inline bool inflate_raw(const std::string& stream, std::string& out) {
    out.clear();
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size());
    char buf[65536];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

}  // namespace deflate_test
