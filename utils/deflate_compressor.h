#pragma once
// Our DEFLATE encoder (RFC 1951): it turns the bytes of one source into a raw
// DEFLATE stream (no zlib or gzip header or trailer) and hands the output on
// in chunks of up to 16384 bytes. The ZIP archive writer runs it at level 8
// for every entry it deflates.
//
// Design: the classic hash-chain encoder. A 65536-byte buffer holds two
// 32768-byte windows; three-byte hashes (15 bits) head chains of earlier
// positions; levels 4 to 9 evaluate matches lazily, levels 1 to 3 greedily.
// Level table (good, lazy, nice, chain):
//   1: 4 4 8 4      2: 4 5 16 8      3: 4 6 32 32      4: 4 4 16 16
//   5: 8 16 32 32   6: 8 16 128 128  7: 8 32 128 256   8: 32 128 258 1024
//   9: 32 258 258 4096
// A block ends after 32767 symbols, or at a 4096th symbol when few matches
// were found and the data compresses well (so new codes may fit better).
// Each block is sent stored, with the fixed codes or with dynamic codes,
// whichever is smallest (fixed codes on a tie with dynamic ones).
//
// All buffers are allocated once per compressor; nothing grows with the size
// of the source. The same source always gives the same stream.
//
// An object belongs to one thread at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct zip_entry;

class deflate_compressor {
public:
    // Reads up to n bytes to place and returns the count read; 0 (end of the
    // source or a read error) and -1 both end the input.
    using reader = std::function<long(std::uint8_t* place, std::size_t n)>;
    // Writes n bytes of compressed output; returns true when all were taken.
    using flusher = std::function<bool(const std::uint8_t* bytes, std::size_t n)>;

    static constexpr int default_level = 8;
    static constexpr std::size_t output_chunk = 16384;

    // A level outside 1 to 9 makes compress() fail with "bad pack level".
    explicit deflate_compressor(int level = default_level);
    ~deflate_compressor();
    deflate_compressor(const deflate_compressor&) = delete;
    deflate_compressor& operator=(const deflate_compressor&) = delete;

    // Compresses everything the reader gives into one complete stream.
    // Returns true when the stream was written whole; false when an internal
    // check failed (error() names the first) or the flusher refused output
    // (output_failed(); nothing more is written after that). May be called
    // again for another source.
    bool compress(const reader& read, const flusher& flush);

    int level() const { return level_; }
    // Bytes of compressed output produced by the last compress().
    std::uint64_t compressed_size() const;
    // The first internal check that failed, or null.
    const char* error() const;
    bool output_failed() const;

    // The ZIP general purpose flag bits that describe a level: 4 for levels 1
    // and 2, 2 for levels 8 and 9, 0 otherwise.
    static std::uint16_t zip_level_flags(int level);

private:
    struct state;
    int level_;
    std::unique_ptr<state> s_;
};

// Deflates one ZIP entry at level 8: sets the level bits in the entry's
// general purpose flags, runs the compressor over the reader, records the
// compressed size in the entry and returns 0, or 0x5000000 when an internal
// check failed. A refused write is not reported here: the output keeps its
// own error, which the writer reports.
unsigned zip_deflate(zip_entry& entry, const deflate_compressor::reader& read,
                     const deflate_compressor::flusher& flush);
