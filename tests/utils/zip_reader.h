/*
 * Parses a ZIP archive from a byte_source and checks it as it goes, so tests can inspect every
 * header field the writer produced. read_archive finds the end record at the very end of the data.
 * When a ZIP64 locator sits just before that record, it switches to the ZIP64 end record. It then
 * walks the central directory. For each central header it applies the ZIP64 values, reads the
 * matching local header and optional data descriptor, and decodes and CRC-checks the data. The
 * first inconsistency stops parsing and is reported in archive::error, with ok left false.
 */
#pragma once
// A small, independent reader of ZIP archives for the writer's tests: it
// walks the end record (ZIP64 included), the central directory and every
// local header and data descriptor, and decodes the data with zlib.
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/utils/deflate_test_data.h"

namespace zip_test {

// One archive member as seen from the central directory, the local header and the descriptor.
// After apply_zip64 has replaced any 0xFFFFFFFF markers, compressed, uncompressed and offset hold
// the real 64-bit values, so they can be compared directly with the local and descriptor values.
struct entry {
    // Central directory.
    std::string name;
    std::uint16_t version_made_by = 0, version_needed = 0, flags = 0, method = 0, dos_time = 0, dos_date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
    std::uint32_t external_attributes = 0;
    std::uint16_t internal_attributes = 0;
    std::string central_extra;
    // Local header.
    std::uint16_t local_version = 0, local_flags = 0, local_method = 0;
    std::uint32_t local_crc = 0;
    std::uint64_t local_compressed = 0, local_uncompressed = 0;  // 64-bit values when the local ZIP64 field is there
    bool local_zip64 = false;
    std::string local_extra;
    // Data descriptor, when flag 8 is set.
    bool has_descriptor = false;
    // 24 when local_zip64 is set, 16 otherwise, and 0 for entries without a descriptor.
    std::size_t descriptor_size = 0;
    std::uint32_t descriptor_crc = 0;
    std::uint64_t descriptor_compressed = 0, descriptor_uncompressed = 0;
    // The decoded data (left empty for entries over the reader's data limit).
    std::string data;
    // True only when the data was decoded and both its size and CRC matched the central header;
    // false for entries above the data limit.
    bool data_checked = false;

    // The 32-bit Unix times of the "UT" field of the local header.
    std::vector<std::uint32_t> local_unix_times() const;
};

// ok becomes true only after every counted entry and the trailing-bytes check pass. On failure,
// error names the first problem and entries keeps the members parsed before it.
struct archive {
    bool ok = false;
    std::string error;
    std::uint64_t entry_count = 0;
    // Set when a ZIP64 locator was found; entry_count, directory_size and directory_offset then
    // come from the ZIP64 end record.
    bool zip64_end = false;
    std::uint64_t directory_offset = 0, directory_size = 0;
    std::uint64_t end_offset = 0;  // of the end record
    std::vector<entry> entries;
};

// get(offset, n) returns up to n bytes at offset.
using byte_source = std::function<std::string(std::uint64_t offset, std::size_t n)>;

// Little-endian value of n bytes (at most 8) starting at s[at], built from the last byte down, so
// bytes 0x50 0x4b with n = 2 give 0x4b50. The caller keeps at + n within s.
inline std::uint64_t le(const std::string& s, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | std::uint8_t(s[at + std::size_t(i)]);
    return v;
}

// Walks the extra field as blocks of a 2-byte tag and a 2-byte length. In a 0x5455 block the first
// data byte is skipped and the rest is read as 4-byte times, so a length of 13 yields three times
// (k = 0, 4, 8) and a length of 5 yields one. Other blocks are stepped over by their length.
inline std::vector<std::uint32_t> entry::local_unix_times() const {
    std::vector<std::uint32_t> times;
    for (std::size_t at = 0; at + 4 <= local_extra.size();) {
        const auto tag = le(local_extra, at, 2), len = le(local_extra, at + 2, 2);
        if (tag == 0x5455 && len >= 1) {
            for (std::size_t k = 0; k + 4 <= len - 1; k += 4)
                times.push_back(std::uint32_t(le(local_extra, at + 5 + k, 4)));
        }
        at += 4 + len;
    }
    return times;
}

// Values of the ZIP64 extra field of a central header: the fields present
// in the order uncompressed, compressed, offset, for those whose 32-bit
// field holds 0xFFFFFFFF.
inline bool apply_zip64(const std::string& extra, entry& e, std::string& error) {
    // Each block's length is checked against the extra field before the block is used, so a block
    // running past the end fails with an error rather than being read.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const auto tag = le(extra, at, 2), len = le(extra, at + 2, 2);
        if (at + 4 + len > extra.size()) {
            error = "extra field overruns";
            return false;
        }
        if (tag == 0x0001) {
            std::size_t p = at + 4;
            // take consumes the next 8 bytes only for a value still equal to 0xFFFFFFFF, so the
            // layout follows which values were marked: if only compressed is marked, the first 8
            // bytes go to compressed.
            auto take = [&](std::uint64_t& v) {
                if (v != 0xFFFFFFFFu) return true;
                if (p + 8 > at + 4 + len) {
                    error = "short ZIP64 field";
                    return false;
                }
                v = le(extra, p, 8);
                p += 8;
                return true;
            };
            // The order uncompressed, compressed, offset is fixed, and short-circuiting stops at
            // the first short field.
            if (!take(e.uncompressed) || !take(e.compressed) || !take(e.offset)) return false;
        }
        at += 4 + len;
    }
    return true;
}

// data_limit defaults to 64 MiB (64 << 20). Entries with either size above it are checked only in
// their headers and keep empty data.
inline archive read_archive(const byte_source& get, std::uint64_t total_size, std::uint64_t data_limit = 64u << 20) {
    archive a;
    // 22 bytes is an end record with no comment, the smallest possible archive.
    if (total_size < 22) {
        a.error = "too short";
        return a;
    }
    // The end record: no comments are written, so it is the last 22 bytes.
    a.end_offset = total_size - 22;
    const std::string end = get(a.end_offset, 22);
    if (le(end, 0, 4) != 0x06054b50) {
        a.error = "no end record at the end";
        return a;
    }
    // Offset 10 holds the total entry count and offset 8 the count on this disk; a single-part
    // archive has them equal.
    a.entry_count = le(end, 10, 2);
    if (le(end, 8, 2) != a.entry_count) {
        a.error = "entry counts differ";
        return a;
    }
    a.directory_size = le(end, 12, 4);
    a.directory_offset = le(end, 16, 4);
    std::uint64_t directory_end = a.end_offset;
    // A ZIP64 locator, when present, is the 20 bytes just before the end record; its bytes 8 to 15
    // give the absolute offset of the ZIP64 end record.
    if (a.end_offset >= 20) {
        const std::string locator = get(a.end_offset - 20, 20);
        if (le(locator, 0, 4) == 0x07064b50) {
            const std::uint64_t end64_at = le(locator, 8, 8);
            const std::string end64 = get(end64_at, 56);
            // The size field at offset 4 leaves out the record's first 12 bytes, so the fixed
            // 56-byte record reads 44; any other value is rejected.
            if (le(end64, 0, 4) != 0x06064b50 || le(end64, 4, 8) != 44) {
                a.error = "bad ZIP64 end record";
                return a;
            }
            a.zip64_end = true;
            a.entry_count = le(end64, 32, 8);
            a.directory_size = le(end64, 40, 8);
            a.directory_offset = le(end64, 48, 8);
            // With ZIP64, the directory must end where the ZIP64 end record begins, not at the
            // locator or at the classic record.
            directory_end = end64_at;
        }
    }
    // The directory must sit right before the end records: a directory at offset 1000 of size 200
    // requires them to start at 1200.
    if (a.directory_offset + a.directory_size != directory_end) {
        a.error = "central directory does not end where the end records start";
        return a;
    }
    // The whole directory is fetched once, and headers are parsed from this copy with at as the
    // cursor.
    const std::string dir = get(a.directory_offset, std::size_t(a.directory_size));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < a.entry_count; ++i) {
        // Each central header has 46 fixed bytes before its name, extra and comment.
        if (at + 46 > dir.size() || le(dir, at, 4) != 0x02014b50) {
            a.error = "bad central header " + std::to_string(i);
            return a;
        }
        entry e;
        e.version_made_by = std::uint16_t(le(dir, at + 4, 2));
        e.version_needed = std::uint16_t(le(dir, at + 6, 2));
        e.flags = std::uint16_t(le(dir, at + 8, 2));
        e.method = std::uint16_t(le(dir, at + 10, 2));
        e.dos_time = std::uint16_t(le(dir, at + 12, 2));
        e.dos_date = std::uint16_t(le(dir, at + 14, 2));
        e.crc = std::uint32_t(le(dir, at + 16, 4));
        e.compressed = le(dir, at + 20, 4);
        e.uncompressed = le(dir, at + 24, 4);
        // These lengths are 16-bit fields, so each part is at most 65535 bytes.
        const std::size_t name_len = le(dir, at + 28, 2), extra_len = le(dir, at + 30, 2),
                          comment_len = le(dir, at + 32, 2);
        e.internal_attributes = std::uint16_t(le(dir, at + 36, 2));
        e.external_attributes = std::uint32_t(le(dir, at + 38, 4));
        e.offset = le(dir, at + 42, 4);
        e.name = dir.substr(at + 46, name_len);
        e.central_extra = dir.substr(at + 46 + name_len, extra_len);
        // The ZIP64 values must replace the markers before offset is used below to find the local
        // header.
        if (!apply_zip64(e.central_extra, e, a.error)) return a;
        // The comment is skipped, not stored.
        at += 46 + name_len + extra_len + comment_len;

        // The 30 fixed bytes of the local header; the size is checked because the source may
        // return fewer bytes.
        const std::string local = get(e.offset, 30);
        if (local.size() < 30 || le(local, 0, 4) != 0x04034b50) {
            a.error = "bad local header of " + e.name;
            return a;
        }
        e.local_version = std::uint16_t(le(local, 4, 2));
        e.local_flags = std::uint16_t(le(local, 6, 2));
        e.local_method = std::uint16_t(le(local, 8, 2));
        e.local_crc = std::uint32_t(le(local, 14, 4));
        e.local_compressed = le(local, 18, 4);
        e.local_uncompressed = le(local, 22, 4);
        const std::size_t lname = le(local, 26, 2), lextra = le(local, 28, 2);
        // The local name is fetched with the local length and compared byte for byte, so a
        // differing length also fails here.
        if (get(e.offset + 30, lname) != e.name) {
            a.error = "local and central names differ: " + e.name;
            return a;
        }
        e.local_extra = get(e.offset + 30 + lname, lextra);
        // A local ZIP64 block of 16 or more bytes is read as uncompressed then compressed, both
        // always present, unlike the central field. local_zip64 records that such a block exists.
        for (std::size_t x = 0; x + 4 <= e.local_extra.size();) {
            const auto tag = le(e.local_extra, x, 2), len = le(e.local_extra, x + 2, 2);
            if (tag == 0x0001 && len >= 16) {
                e.local_zip64 = true;
                e.local_uncompressed = le(e.local_extra, x + 4, 8);
                e.local_compressed = le(e.local_extra, x + 12, 8);
            }
            x += 4 + len;
        }
        // Data starts right after the local name and extra field.
        const std::uint64_t data_at = e.offset + 30 + lname + lextra;
        // With flag bit 3 (value 8) the descriptor follows the data. It is located with the
        // central compressed size, because the local one may be zero.
        if (e.local_flags & 8) {
            e.has_descriptor = true;
            // Signature, CRC and two sizes: 4 + 4 + 8 + 8 = 24 bytes with 64-bit sizes, or 4 + 4 +
            // 4 + 4 = 16 otherwise. This reader requires the signature to be present.
            e.descriptor_size = e.local_zip64 ? 24 : 16;
            const std::string d = get(data_at + e.compressed, e.descriptor_size);
            if (d.size() < e.descriptor_size || le(d, 0, 4) != 0x08074b50) {
                a.error = "no data descriptor after " + e.name;
                return a;
            }
            e.descriptor_crc = std::uint32_t(le(d, 4, 4));
            const int w = e.local_zip64 ? 8 : 4;
            e.descriptor_compressed = le(d, 8, w);
            e.descriptor_uncompressed = le(d, std::size_t(8 + w), w);
        }
        // Both sizes are tested, so a small compressed stream that expands past the limit is
        // skipped as well.
        if (e.uncompressed <= data_limit && e.compressed <= data_limit) {
            const std::string raw = get(data_at, std::size_t(e.compressed));
            if (e.method == 0) {
                e.data = raw;
            } else if (e.method == 8) {
                // Method 8 data goes through deflate_test::inflate_raw; a decoding failure stops
                // parsing.
                if (!deflate_test::inflate_raw(raw, e.data)) {
                    a.error = "cannot inflate " + e.name;
                    return a;
                }
            } else {
                a.error = "unknown method";
                return a;
            }
            // The decoded size and the zlib CRC-32 must both match the central header, which holds
            // the final values after ZIP64 substitution.
            if (e.data.size() != e.uncompressed ||
                crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())) != e.crc) {
                a.error = "size or CRC of " + e.name + " wrong";
                return a;
            }
            e.data_checked = true;
        }
        a.entries.push_back(std::move(e));
    }
    // After the last counted header the cursor must be exactly at the directory's end; leftover
    // bytes mean the count and the directory disagree.
    if (at != dir.size()) {
        a.error = "central directory has trailing bytes";
        return a;
    }
    a.ok = true;
    return a;
}

// Reads from an archive held in memory. Offsets at or past the end give an empty string, and
// substr shortens reads that cross the end.
inline archive read_archive(const std::string& bytes) {
    return read_archive(
        [&bytes](std::uint64_t offset, std::size_t n) {
            return offset >= bytes.size() ? std::string() : bytes.substr(std::size_t(offset), n);
        },
        bytes.size());
}

}  // namespace zip_test
