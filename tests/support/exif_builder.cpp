/*
 * Writes TIFF blocks byte by byte in either byte order, and wraps them into JPEG files.
 * tiff_builder keeps one growing byte vector: put writes a 1- to 4-byte value at any offset in the
 * chosen order, and add_ifd appends a directory followed by its out-of-line values. set_field and
 * set_next patch offsets afterwards, once their targets have been added. make_exif_block uses this
 * to lay out IFD0, an optional EXIF directory and an optional IFD1 with a thumbnail.
 * jpeg_with_exif then puts such a block into an APP1 segment among the JPEG's header segments.
 */
#include "tests/support/exif_builder.h"

#include <cstring>
#include <stdexcept>

namespace kr_test {

namespace {

constexpr unsigned char kStandardJfif[] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                           0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

// Looks up the byte size of one element for types 1 to 12. Any other type gives 0, so add_ifd then
// decides inline storage on the data length alone.
int element_size(uint16_t type) {
    static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type >= 1 && type <= 12 ? sizes[type] : 0;
}

}  // namespace

// bytes_ starts as the 8-byte header. The IFD0 offset at bytes 4 to 7 stays 0 until the first
// add_ifd or a call to set_ifd0 fills it.
tiff_builder::tiff_builder(bool little_endian, uint16_t magic) : le_(little_endian), bytes_(8, 0) {
    bytes_[0] = bytes_[1] = le_ ? 'I' : 'M';
    put(2, magic, 2);
}

// Writes the low `size` bytes of value, least significant first when little-endian: put(2, 42, 2)
// gives 2A 00 in II order and 00 2A in MM order. Writing past the end extends the block with
// zeros.
void tiff_builder::put(uint32_t at, uint32_t value, int size) {
    if (at + size > bytes_.size()) bytes_.resize(at + size, 0);
    for (int i = 0; i < size; ++i) {
        const unsigned char b = static_cast<unsigned char>(value >> (8 * i));
        bytes_[at + (le_ ? i : size - 1 - i)] = b;
    }
}

// Keeps every directory and every added byte run on an even offset.
void tiff_builder::align() {
    if (bytes_.size() % 2) bytes_.push_back(0);
}

std::vector<unsigned char> tiff_builder::u16(uint16_t value) const {
    return le_ ? std::vector<unsigned char>{static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)}
               : std::vector<unsigned char>{static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

std::vector<unsigned char> tiff_builder::u32(uint32_t value) const {
    std::vector<unsigned char> out(4);
    for (int i = 0; i < 4; ++i) out[le_ ? i : 3 - i] = static_cast<unsigned char>(value >> (8 * i));
    return out;
}

// Entries are 12 bytes here as well, but the value field always holds the first 4 bytes of the
// data, zero-padded or cut to 4. Longer data is not stored anywhere.
std::vector<unsigned char> tiff_builder::inline_ifd(const std::vector<entry>& entries) const {
    std::vector<unsigned char> out = u16(static_cast<uint16_t>(entries.size()));
    for (const entry& e : entries) {
        for (const auto& part : {u16(e.tag), u16(e.type), u32(e.count)})
            out.insert(out.end(), part.begin(), part.end());
        std::vector<unsigned char> field = e.raw_field ? u32(e.field) : e.data;
        field.resize(4, 0);
        out.insert(out.end(), field.begin(), field.end());
    }
    const std::vector<unsigned char> next = u32(0);
    out.insert(out.end(), next.begin(), next.end());
    return out;
}

std::vector<unsigned char> text_bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// count includes the terminating NUL. So "abc" yields count 4 and is stored inline by add_ifd,
// while longer texts go out of line.
tiff_builder::entry tiff_builder::ascii(uint16_t tag, const std::string& text) const {
    entry e;
    e.tag = tag;
    e.type = 2;
    e.data.assign(text.begin(), text.end());
    e.data.push_back(0);
    e.count = static_cast<uint32_t>(e.data.size());
    return e;
}

tiff_builder::entry tiff_builder::short_value(uint16_t tag, uint16_t value) const {
    entry e;
    e.tag = tag;
    e.type = 3;
    e.count = 1;
    e.data = u16(value);
    return e;
}

tiff_builder::entry tiff_builder::long_value(uint16_t tag, uint32_t value) const {
    entry e;
    e.tag = tag;
    e.type = 4;
    e.count = 1;
    e.data = u32(value);
    return e;
}

tiff_builder::entry tiff_builder::undefined(uint16_t tag, const std::vector<unsigned char>& bytes) const {
    entry e;
    e.tag = tag;
    e.type = 7;
    e.count = static_cast<uint32_t>(bytes.size());
    e.data = bytes;
    return e;
}

tiff_builder::entry tiff_builder::raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) const {
    entry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.raw_field = true;
    e.field = field;
    return e;
}

uint32_t tiff_builder::add_ifd(const std::vector<entry>& entries) {
    align();
    const auto at = static_cast<uint32_t>(bytes_.size());
    // Values begin after the 2-byte count, the 12-byte entries and the 4-byte next offset. For
    // example, 3 entries at offset 8 put the values at 8 + 2 + 36 + 4 = 50.
    const uint32_t values_start = at + 2 + static_cast<uint32_t>(entries.size()) * 12 + 4;
    // Resizing first makes the entry area exist and zeroed, so the next-directory field reads 0
    // unless set_next changes it.
    bytes_.resize(values_start, 0);
    put(at, static_cast<uint32_t>(entries.size()), 2);
    uint32_t values = values_start;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const entry& e = entries[i];
        const uint32_t pos = at + 2 + static_cast<uint32_t>(i) * 12;
        put(pos, e.tag, 2);
        put(pos + 2, e.type, 2);
        put(pos + 4, e.count, 4);
        if (e.raw_field) {
            put(pos + 8, e.field, 4);
        } else if (e.data.size() <= 4 && uint64_t(element_size(e.type)) * e.count <= 4) {
            std::memcpy(&bytes_[pos + 8], e.data.data(), e.data.size());
        } else {
            // Each out-of-line value starts on an even offset.
            if (values % 2) ++values;
            put(pos + 8, values, 4);
            if (values + e.data.size() > bytes_.size()) bytes_.resize(values + e.data.size(), 0);
            std::memcpy(&bytes_[values], e.data.data(), e.data.size());
            values += static_cast<uint32_t>(e.data.size());
        }
    }
    bytes_.resize(values, 0);
    // Only the first directory added becomes IFD0 automatically. Later ones must be linked with
    // set_field or set_next, or made IFD0 with set_ifd0.
    if (!has_ifd0_) set_ifd0(at);
    return at;
}

uint32_t tiff_builder::add_bytes(const std::vector<unsigned char>& bytes) {
    align();
    const auto at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return at;
}

void tiff_builder::set_ifd0(uint32_t offset) {
    has_ifd0_ = true;
    put(4, offset, 4);
}

// Entry `index` starts at ifd + 2 + 12 * index, and its value field lies 8 bytes further on. For
// example, entry 1 of a directory at offset 8 has its field at 30.
uint32_t tiff_builder::field_position(uint32_t ifd, int index) const {
    return ifd + 2 + static_cast<uint32_t>(index) * 12 + 8;
}

void tiff_builder::set_next(uint32_t ifd, uint32_t next) {
    // Reads the directory's entry count back in the builder's byte order, to find where its
    // next-directory field lies after the entries.
    const uint32_t count =
        le_ ? bytes_.at(ifd) | (bytes_.at(ifd + 1) << 8) : (bytes_.at(ifd) << 8) | bytes_.at(ifd + 1);
    put(ifd + 2 + count * 12, next, 4);
}

void tiff_builder::set_field(uint32_t ifd, int index, uint32_t value) { put(field_position(ifd, index), value, 4); }

std::vector<unsigned char> make_exif_block(const tiff_builder& style, const std::vector<tiff_builder::entry>& ifd0,
                                           const std::vector<tiff_builder::entry>& exif,
                                           const std::vector<unsigned char>& thumbnail) {
    // Only the byte order is taken from style; the new builder starts empty, with magic 42.
    tiff_builder t(style.little_endian());
    std::vector<tiff_builder::entry> main = ifd0;
    // Tag 34665 goes last with a 0 placeholder. It is patched with the EXIF directory's offset
    // once that directory has been appended after IFD0.
    if (!exif.empty()) main.push_back(t.long_value(34665, 0));
    const uint32_t ifd0_at = t.add_ifd(main);
    if (!exif.empty()) t.set_field(ifd0_at, static_cast<int>(main.size()) - 1, t.add_ifd(exif));
    if (!thumbnail.empty()) {
        // Entry 1 (tag 513) starts as 0 and is then patched with the offset of the thumbnail
        // bytes, which are appended after IFD1; tag 514 holds their length.
        const uint32_t ifd1 = t.add_ifd(
            {t.short_value(259, 6), t.long_value(513, 0), t.long_value(514, static_cast<uint32_t>(thumbnail.size()))});
        t.set_field(ifd1, 1, t.add_bytes(thumbnail));
        // IFD1 is reached through IFD0's next-directory field.
        t.set_next(ifd0_at, ifd1);
    }
    return t.bytes();
}

std::vector<unsigned char> jpeg_with_exif(const std::vector<unsigned char>& jpeg,
                                          const std::vector<unsigned char>& tiff, bool after_jfif) {
    // The APP1 length field counts its own 2 bytes, the 6-byte Exif header and the block, and it
    // must fit in 16 bits.
    if (tiff.size() + 8 > 0xFFFF) throw std::invalid_argument("EXIF block too large for one APP1 segment");
    std::vector<unsigned char> app1 = {0xFF,
                                       0xE1,
                                       static_cast<unsigned char>((tiff.size() + 8) >> 8),
                                       static_cast<unsigned char>(tiff.size() + 8),
                                       'E',
                                       'x',
                                       'i',
                                       'f',
                                       0,
                                       0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());

    // Split the JPEG into its header segments and the rest (from SOS on).
    std::vector<std::vector<unsigned char>> segments;
    // With an empty jpeg, what follows the segments is only the end-of-image marker.
    std::vector<unsigned char> rest = {0xFF, 0xD9};
    if (!jpeg.empty()) {
        if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::invalid_argument("not a JPEG");
        std::size_t pos = 2;
        // Header segments are walked by their big-endian lengths. The walk stops at the
        // start-of-scan marker, or once the bytes no longer look like a segment, and everything
        // from that point is kept unchanged.
        while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
            const std::size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
            const std::vector<unsigned char> segment(jpeg.begin() + pos, jpeg.begin() + pos + 2 + length);
            const bool old_exif =
                segment[1] == 0xE1 && segment.size() >= 10 && std::memcmp(&segment[4], "Exif\0\0", 6) == 0;
            // Existing APP1 Exif segments are dropped, so the output carries only the new block.
            if (!old_exif) segments.push_back(segment);
            pos += 2 + length;
        }
        rest.assign(jpeg.begin() + pos, jpeg.end());
    }
    // JFIF is recognised only when it is the first header segment.
    const bool has_jfif = !segments.empty() && segments[0][1] == 0xE0 && segments[0].size() >= 9 &&
                          std::memcmp(&segments[0][4], "JFIF\0", 5) == 0;
    if (after_jfif && !has_jfif)
        segments.insert(segments.begin(),
                        std::vector<unsigned char>(std::begin(kStandardJfif), std::end(kStandardJfif)));
    // Without after_jfif, a leading JFIF segment is removed so that APP1 comes right after the
    // start-of-image marker.
    if (!after_jfif && has_jfif) segments.erase(segments.begin());
    segments.insert(segments.begin() + (after_jfif ? 1 : 0), app1);

    std::vector<unsigned char> out = {0xFF, 0xD8};
    for (const auto& segment : segments) out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace kr_test
