#pragma once
// TIFF/EXIF blocks built byte by byte for tests, sound or deliberately
// broken, and the JPEG files that carry them.
//
//     kr_test::tiff_builder t;                       // "II", magic 42
//     uint32_t ifd0 = t.add_ifd({t.short_value(274, 6), t.long_value(34665, 0)});
//     uint32_t exif = t.add_ifd({t.ascii(36867, "2014:07:21 10:31:05")});
//     t.set_field(ifd0, 1, exif);                    // link the EXIF directory
//     auto jpeg = kr_test::jpeg_with_exif(kr_test::read_bytes(picture), t.bytes(), true);
//
// Directories are appended at the end (word-aligned): the entry count, the
// 12-byte entries, the next-directory field (0), then every value longer
// than 4 bytes. Offsets are relative to the start of the block (the TIFF
// header), as in a file.
#include <cstdint>
#include <string>
#include <vector>

namespace kr_test {

class tiff_builder {
public:
    struct entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        std::vector<unsigned char> data;  // the values as stored (this builder's byte order)
        bool raw_field = false;           // write `field` as the value field, whatever the data
        uint32_t field = 0;
    };

    explicit tiff_builder(bool little_endian = true, uint16_t magic = 42);

    entry ascii(uint16_t tag, const std::string& text) const;
    entry short_value(uint16_t tag, uint16_t value) const;
    entry long_value(uint16_t tag, uint32_t value) const;
    entry undefined(uint16_t tag, const std::vector<unsigned char>& bytes) const;
    // An entry whose value field is written as given (offsets, impossible counts).
    entry raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) const;

    // Appends a directory; the first one added becomes IFD0. Returns its offset.
    uint32_t add_ifd(const std::vector<entry>& entries);
    // Appends bytes (word-aligned); returns their offset.
    uint32_t add_bytes(const std::vector<unsigned char>& bytes);
    void set_ifd0(uint32_t offset);
    // The next-directory field of the directory at `ifd`.
    void set_next(uint32_t ifd, uint32_t next);
    // The value field of entry `index` of the directory at `ifd`.
    void set_field(uint32_t ifd, int index, uint32_t value);
    // The position of that value field in the block.
    uint32_t field_position(uint32_t ifd, int index) const;

    std::vector<unsigned char> u16(uint16_t value) const;
    std::vector<unsigned char> u32(uint32_t value) const;
    // A directory made only of value fields (no values outside it), as maker
    // notes hold them: count, entries, next offset 0. Not added to the block.
    std::vector<unsigned char> inline_ifd(const std::vector<entry>& entries) const;
    bool little_endian() const { return le_; }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    void put(uint32_t at, uint32_t value, int size);
    void align();

    bool le_;
    bool has_ifd0_ = false;
    std::vector<unsigned char> bytes_;
};

// The bytes of a text, without a terminating NUL.
std::vector<unsigned char> text_bytes(const std::string& text);

// A TIFF block with IFD0, the EXIF directory linked by tag 34665 when
// `exif` is not empty, and IFD1 (259 = 6, 513, 514) carrying `thumbnail`
// when that is not empty.
std::vector<unsigned char> make_exif_block(const tiff_builder& style, const std::vector<tiff_builder::entry>& ifd0,
                                           const std::vector<tiff_builder::entry>& exif,
                                           const std::vector<unsigned char>& thumbnail = {});

// The JPEG with `tiff` as its APP1 "Exif" segment, placed right after the
// start-of-image marker, or after a JFIF APP0 segment when after_jfif (the
// JPEG's own, else a standard 16-byte one is added). An APP1 "Exif" segment
// the JPEG had is dropped. An empty `jpeg` gives SOI + segments + EOI only.
std::vector<unsigned char> jpeg_with_exif(const std::vector<unsigned char>& jpeg,
                                          const std::vector<unsigned char>& tiff, bool after_jfif);

}  // namespace kr_test
