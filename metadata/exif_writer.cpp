#include "metadata/exif_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "imaging/CkrImageLoader.h"
#include "metadata/CExifFile.h"
#include "metadata/exif_source.h"
#include "utils/path_utils.h"

namespace {

using bytes = std::vector<unsigned char>;
using entry_list = CExifData::entry_list;

constexpr int kTagStripOffsets = 273;
constexpr int kTagStripByteCounts = 279;
constexpr int kTagTileOffsets = 324;
constexpr int kTagSubIfds = 330;
constexpr int kTagThumbnailOffset = 513;
constexpr int kTagThumbnailLength = 514;
constexpr int kTagExifPointer = 34665;
constexpr int kTagGpsPointer = 34853;
constexpr int kTagMakerNote = 37500;
constexpr int kTagPixelX = 40962;
constexpr int kTagPixelY = 40963;
constexpr int kTagInteroperability = 40965;

// The image-structure entries a TIFF source's own IFD0 decides.
constexpr int kImageStructureTags[] = {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284};

// An APP1 segment's length field (which counts itself and "Exif\0\0").
constexpr uint64_t kMaxApp1Length = 65535;
// Maker-note values ending beyond this offset go behind the file's end.
constexpr uint64_t kMakerValuesEnd = 65536;
// Offsets are 32-bit.
constexpr uint64_t kMaxOffset = UINT32_MAX;
// The "Exif\0\0" marker of an APP1 segment.
const unsigned char kExifMarker[6] = {'E', 'x', 'i', 'f', 0, 0};

// ---------------------------------------------------------------------------
// The TIFF block in memory; positions are relative to its start (T).

struct block_buffer {
    bytes data;

    std::size_t size() const { return data.size(); }
    void align() {
        if (data.size() % 2) data.push_back(0);
    }
    std::size_t append(const unsigned char* p, std::size_t n) {
        const std::size_t at = data.size();
        data.insert(data.end(), p, p + n);
        return at;
    }
    void put(std::size_t at, int n, uint32_t value, bool le) { CExifData::Encode(data.data() + at, n, value, le); }
};

// One entry as it is written.
struct out_entry {
    enum placement {
        AUTO,         // in the value field when it fits, else behind the directory
        OUT_OF_LINE,  // always behind the directory (interoperability directory)
        LATER,        // the value field is set by the caller (pointers, maker note)
    };
    int tag = 0;
    int type = 0;
    uint32_t count = 0;
    bytes value;  // the value bytes, or the 4-byte value field
    placement where = AUTO;
};

// Where a written directory's parts lie.
struct emitted {
    std::size_t at = 0;
    std::vector<std::size_t> field;  // value field of each entry
    std::vector<std::size_t> value;  // value bytes of each entry (the field when inline)
    std::size_t next = 0;            // the next-directory field
};

// A maker-note value moved behind the end of the file.
struct held_value {
    bytes value;
    std::size_t field = 0;  // its value field in the block
    uint64_t base = 0;      // its offsets count from here (T-relative)
    bool le = true;
};

// Image strips to copy and the LONG offsets (in the block) that name them.
struct strip_copy {
    const exif_source* from = nullptr;
    std::vector<uint64_t> offsets;  // absolute in `from`
    std::vector<uint64_t> lengths;
    std::size_t values = 0;
    bool le = true;
};

// A picture file's bytes with the TIFF structure located in it.
struct located_file {
    exif_source source;
    tiff_location loc;
    bool found = false;
};

// The entry as written: exactly its count x element size of value bytes, or
// the 4-byte field for small values and types of unknown size. False when
// the entry holds fewer bytes than its count says.
bool make_out_entry(const ExifEntry& e, out_entry& out) {
    out = out_entry();
    out.tag = e.tag;
    out.type = e.type;
    out.count = e.count;
    const int element = CExifData::ElementSize(e.type);
    const uint64_t size = uint64_t(element) * e.count;
    if (element == 0 || size <= 4) {
        out.value.assign(4, 0);
        std::copy_n(e.data.begin(), std::min<std::size_t>(4, e.data.size()), out.value.begin());
        return true;
    }
    if (e.data.size() < size) return false;
    out.value.assign(e.data.begin(), e.data.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
}

bool make_out_list(const entry_list& list, std::vector<out_entry>& out) {
    out.clear();
    out.reserve(list.size());
    for (const ExifEntry& e : list) {
        out.emplace_back();
        if (!make_out_entry(e, out.back())) return false;
    }
    return true;
}

int find_out(const std::vector<out_entry>& entries, int tag) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].tag == tag) return static_cast<int>(i);
    return -1;
}

// Appends a directory at the (even) end of the block: count, entries, next
// field 0, then the values in entry order. Offsets count from `base`. With
// `held`, values that would end beyond kMakerValuesEnd keep the field 0 and
// are handed back.
bool emit_directory(block_buffer& buf, const std::vector<out_entry>& entries, bool le, uint64_t base,
                    std::vector<held_value>* held, emitted& out) {
    if (entries.size() > 0xFFFF) return false;
    const std::size_t n = entries.size();
    buf.align();
    out.at = buf.size();
    out.field.assign(n, 0);
    out.value.assign(n, 0);
    buf.data.resize(out.at + 2 + 12 * n + 4, 0);
    buf.put(out.at, 2, static_cast<uint32_t>(n), le);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t pos = out.at + 2 + 12 * i;
        buf.put(pos, 2, static_cast<uint32_t>(entries[i].tag), le);
        buf.put(pos + 2, 2, static_cast<uint32_t>(entries[i].type), le);
        buf.put(pos + 4, 4, entries[i].count, le);
        out.field[i] = pos + 8;
        out.value[i] = pos + 8;
    }
    out.next = out.at + 2 + 12 * n;
    for (std::size_t i = 0; i < n; ++i) {
        const out_entry& e = entries[i];
        if (e.where == out_entry::LATER) continue;
        if (e.where == out_entry::AUTO && e.value.size() <= 4) {
            std::memcpy(buf.data.data() + out.field[i], e.value.data(), e.value.size());
            continue;
        }
        buf.align();
        const std::size_t at = buf.size();
        if (held && at + e.value.size() > kMakerValuesEnd) {
            held->push_back(held_value{e.value, out.field[i], base, le});
            continue;
        }
        if (at + e.value.size() > kMaxOffset) return false;
        buf.append(e.value.data(), e.value.size());
        out.value[i] = at;
        buf.put(out.field[i], 4, static_cast<uint32_t>(at - base), le);
    }
    return buf.size() <= kMaxOffset;
}

// Numbers of a SHORT or LONG entry as written (value bytes or field).
bool entry_numbers(const out_entry& e, bool le, std::vector<uint64_t>& out) {
    const int unit = e.type == EXIF_SHORT ? 2 : e.type == EXIF_LONG ? 4 : 0;
    if (unit == 0 || e.count == 0 || e.value.size() < uint64_t(unit) * e.count) return false;
    out.resize(e.count);
    for (uint32_t k = 0; k < e.count; ++k) out[k] = CExifData::Decode(e.value.data() + uint64_t(k) * unit, unit, le);
    return true;
}

// Takes the strips of a directory (273 offsets relative to from_tiff, 279
// lengths): each must lie inside `from`. 273 becomes LONG with placeholder
// values. 1 with strips, 0 without, -1 when they cannot be copied.
int take_strips(std::vector<out_entry>& entries, const exif_source* from, uint64_t from_tiff, bool le,
                strip_copy& strips, int& offsets_index) {
    offsets_index = find_out(entries, kTagStripOffsets);
    const int lengths_index = find_out(entries, kTagStripByteCounts);
    if (offsets_index < 0 && lengths_index < 0) return 0;
    if (offsets_index < 0 || lengths_index < 0 || !from) return -1;
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> lengths;
    if (!entry_numbers(entries[offsets_index], le, offsets) || !entry_numbers(entries[lengths_index], le, lengths) ||
        offsets.size() != lengths.size())
        return -1;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        offsets[k] += from_tiff;
        if (!from->contains(offsets[k], lengths[k])) return -1;
    }
    strips.from = from;
    strips.offsets = std::move(offsets);
    strips.lengths = std::move(lengths);
    strips.le = le;
    out_entry& e = entries[offsets_index];
    e.type = EXIF_LONG;
    e.value.assign(std::max<std::size_t>(4, std::size_t(4) * e.count), 0);
    e.where = out_entry::AUTO;
    return 1;
}

// Pointers that cannot be relocated in a directory that is not IFD0's own
// kind (see the header).
bool has_fixed_pointer(const std::vector<out_entry>& entries, bool further) {
    for (const out_entry& e : entries) {
        if (e.tag == kTagTileOffsets || e.tag == kTagSubIfds) return true;
        if (further && (e.tag == kTagThumbnailOffset || e.tag == kTagExifPointer || e.tag == kTagGpsPointer))
            return true;
    }
    return false;
}

// Multi-byte values of an entry turned into the other byte order.
void swap_byte_order(ExifEntry& e) {
    int unit;
    switch (e.type) {
        case EXIF_SHORT:
        case EXIF_SSHORT:
            unit = 2;
            break;
        case EXIF_LONG:
        case EXIF_SLONG:
        case EXIF_FLOAT:
        case EXIF_RATIONAL:
        case EXIF_SRATIONAL:
            unit = 4;
            break;
        case EXIF_DOUBLE:
            unit = 8;
            break;
        default:
            return;
    }
    const uint64_t size = std::min<uint64_t>(uint64_t(CExifData::ElementSize(e.type)) * e.count, e.data.size());
    for (uint64_t k = 0; k + unit <= size; k += unit)
        std::reverse(e.data.begin() + static_cast<std::ptrdiff_t>(k),
                     e.data.begin() + static_cast<std::ptrdiff_t>(k + unit));
}

// ---------------------------------------------------------------------------
// The layout of the new file.

struct layout {
    // JPEG: destination = source [0, prefix_end) or a new SOI + APP1 head,
    // the APP1 length, "Exif\0\0", the block, source [rest_start, end).
    bool jpeg = false;
    bool new_app1 = false;
    uint64_t prefix_end = 0;  // where the old block's length field stands (existing APP1)
    uint64_t rest_start = 0;
    uint64_t tiff_at = 0;  // T in the destination

    block_buffer block;
    std::vector<strip_copy> tail_strips;  // TIFF: copied behind the block
    uint64_t tail_start = 0;              // T-relative, aligned to 8
    std::vector<held_value> held;         // maker-note values behind the end
    uint64_t held_start = 0;              // T-relative
};

class file_builder {
public:
    file_builder(CExifFile& exif, located_file& source, located_file* structure, const CkrImageHeader& header)
        : exif_(exif), source_(source), structure_(structure), header_(header) {}

    bool plan(layout& out);

private:
    bool place_strips(std::vector<out_entry>& entries, bool from_source, strip_copy& strips, int& index, int& state);
    bool finish_strips(strip_copy& strips, const emitted& dir, int index, layout& out);
    bool emit_maker_note(layout& out, const out_entry& note, std::size_t& at, std::size_t& length);

    CExifFile& exif_;
    located_file& source_;
    located_file* structure_;  // the file the EXIF data was read from, when it can be read
    const CkrImageHeader& header_;
};

bool file_builder::place_strips(std::vector<out_entry>& entries, bool from_source, strip_copy& strips, int& index,
                                int& state) {
    // A TIFF source's own entries were turned into the data's byte order;
    // entries read before from the other file hold its byte order, which
    // must still be the data's.
    located_file* from = from_source ? &source_ : structure_;
    const bool usable = from && from->found && (from_source || from->loc.little_endian == exif_.little_endian);
    state = take_strips(entries, usable ? &from->source : nullptr, usable ? from->loc.tiff_start : 0,
                        exif_.little_endian, strips, index);
    return state >= 0;
}

// Strips of a JPEG's directories go into the block right behind it; a TIFF's
// are copied behind the block.
bool file_builder::finish_strips(strip_copy& strips, const emitted& dir, int index, layout& out) {
    strips.values = dir.value[index];
    if (!out.jpeg) {
        out.tail_strips.push_back(std::move(strips));
        return true;
    }
    uint64_t total = 0;
    for (uint64_t length : strips.lengths) total += length;
    if (out.block.size() + total + 8 > kMaxApp1Length) return false;
    for (std::size_t k = 0; k < strips.offsets.size(); ++k) {
        bytes data;
        if (!strips.from->read_bytes(strips.offsets[k], strips.lengths[k], data)) return false;
        const std::size_t at = out.block.append(data.data(), data.size());
        out.block.put(strips.values + 4 * k, 4, static_cast<uint32_t>(at), strips.le);
    }
    return true;
}

// The maker note behind the EXIF directory's values: the stored bytes when
// its directory was not read or it is a Nikon type 3 (whose offsets count
// from its own header), else its header and its directory written anew.
bool file_builder::emit_maker_note(layout& out, const out_entry& note, std::size_t& at, std::size_t& length) {
    block_buffer& buf = out.block;
    buf.align();
    at = buf.size();
    const bool rebuild = !exif_.maker.empty() && exif_.maker_kind != MAKER_NIKON3 &&
                         exif_.maker_offset <= note.value.size() && exif_.maker_offset % 2 == 0;
    if (!rebuild) {
        buf.append(note.value.data(), note.value.size());
    } else {
        buf.append(note.value.data(), exif_.maker_offset);
        std::vector<out_entry> entries;
        if (!make_out_list(exif_.maker, entries)) return false;
        const uint64_t base = exif_.maker_kind == MAKER_FUJI ? at : 0;
        emitted dir;
        if (!emit_directory(buf, entries, exif_.maker_little_endian, base, &out.held, dir)) return false;
    }
    length = buf.size() - at;
    return buf.size() <= kMaxOffset;
}

bool file_builder::plan(layout& out) {
    const bool le = exif_.little_endian;
    out.jpeg = header_.file_format == IFF_JPEG;
    const exif_source& src = source_.source;

    // Where the block goes.
    if (out.jpeg) {
        if (source_.found) {
            // The old APP1 segment: its marker 10 bytes before T, its length 8 before.
            const uint64_t tiff = source_.loc.tiff_start;
            unsigned char head[4];
            if (tiff < 12 || !src.read(tiff - 10, head, 4) || head[0] != 0xFF || head[1] != 0xE1) return false;
            const uint64_t end = tiff - 8 + CExifData::Decode(head + 2, 2, false);
            if (end < tiff || end > src.size()) return false;
            out.prefix_end = tiff - 8;
            out.rest_start = end;
            out.tiff_at = tiff;
        } else {
            // A new block after the start-of-image marker, in place of a JFIF
            // APP0 segment; any other first segment stays.
            out.new_app1 = true;
            out.tiff_at = 12;
            out.rest_start = 2;
            unsigned char head[9];
            if (src.read(2, head, sizeof head) && head[0] == 0xFF && head[1] == 0xE0 &&
                std::memcmp(head + 4, "JFIF\0", 5) == 0) {
                const uint32_t length = CExifData::Decode(head + 2, 2, false);
                if (length >= 7 && 4 + uint64_t(length) <= src.size()) out.rest_start = 4 + uint64_t(length);
            }
        }
    } else {
        // TIFF: the source's image structure, in the EXIF data's byte order.
        if (!source_.found || source_.loc.container != tiff_location::TIFF) return false;
        CExifData scratch;
        entry_list own;
        uint32_t next = 0;
        if (!scratch.ReadIfd(src, 0, source_.loc.ifd0_offset, source_.loc.little_endian, own, EXIF_IFD0, next))
            return false;
        entry_list& ifd0 = exif_.ifd0;
        for (int tag : kImageStructureTags) {
            ifd0.erase(std::remove_if(ifd0.begin(), ifd0.end(), [tag](const ExifEntry& e) { return e.tag == tag; }),
                       ifd0.end());
            for (const ExifEntry& e : own) {
                if (e.tag != tag) continue;
                ifd0.push_back(e);
                if (source_.loc.little_endian != le) swap_byte_order(ifd0.back());
            }
        }
        std::stable_sort(ifd0.begin(), ifd0.end(),
                         [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
    }

    // The EXIF directory's pointer and the picture's size.
    const bool has_exif = !exif_.exif.empty();
    if (has_exif) {
        if (!exif_.FindEntry(EXIF_IFD0, kTagExifPointer)) exif_.SetNumber(EXIF_IFD0, kTagExifPointer, 4, 0);
        exif_.SetNumber(EXIF_EXIF, kTagPixelX, 4, static_cast<uint32_t>(header_.width));
        exif_.SetNumber(EXIF_EXIF, kTagPixelY, 4, static_cast<uint32_t>(header_.height));
    }

    // The GPS directory, read again from the file the data came from; a
    // pointer that leads nowhere readable is left out.
    entry_list gps;
    bool has_gps = false;
    if (const ExifEntry* pointer = exif_.FindEntry(EXIF_IFD0, kTagGpsPointer)) {
        uint32_t offset = 0;
        if (structure_ && structure_->found && structure_->loc.little_endian == le &&
            CExifData::EntryNumber(*pointer, le, offset)) {
            CExifData scratch;
            uint32_t next = 0;
            const uint64_t tiff = structure_->loc.tiff_start;
            has_gps = scratch.ReadIfd(structure_->source, tiff, tiff + offset, le, gps, EXIF_FURTHER, next);
        }
    }

    block_buffer& buf = out.block;
    buf.data = {
        static_cast<unsigned char>(le ? 'I' : 'M'), static_cast<unsigned char>(le ? 'I' : 'M'), 0, 0, 0, 0, 0, 0};
    buf.put(2, 2, 42, le);
    buf.put(4, 4, 8, le);

    // IFD0: its entries in order, the EXIF pointer last.
    std::vector<out_entry> ifd0;
    bool gps_placed = false;
    for (const ExifEntry& e : exif_.ifd0) {
        if (e.tag == kTagExifPointer || (e.tag == kTagGpsPointer && (!has_gps || gps_placed))) continue;
        ifd0.emplace_back();
        if (!make_out_entry(e, ifd0.back())) return false;
        if (e.tag == kTagGpsPointer) {
            gps_placed = true;
            ifd0.back().type = EXIF_LONG;
            ifd0.back().count = 1;
            ifd0.back().where = out_entry::LATER;
        }
    }
    if (has_exif) {
        out_entry pointer;
        pointer.tag = kTagExifPointer;
        pointer.type = EXIF_LONG;
        pointer.count = 1;
        pointer.where = out_entry::LATER;
        ifd0.push_back(pointer);
    }
    if (has_fixed_pointer(ifd0, false) || find_out(ifd0, kTagThumbnailOffset) >= 0) return false;
    strip_copy ifd0_strips;
    int ifd0_strip_index = -1;
    int ifd0_strip_state = 0;
    if (!place_strips(ifd0, !out.jpeg, ifd0_strips, ifd0_strip_index, ifd0_strip_state)) return false;
    if (!out.jpeg && ifd0_strip_state == 0) return false;  // a TIFF's picture must come along
    emitted dir0;
    if (!emit_directory(buf, ifd0, le, 0, nullptr, dir0)) return false;
    std::size_t last_next = dir0.next;
    if (ifd0_strip_state > 0 && !finish_strips(ifd0_strips, dir0, ifd0_strip_index, out)) return false;

    // The EXIF directory, then the maker note behind its values.
    if (has_exif) {
        std::vector<out_entry> exif;
        int note = -1;
        for (const ExifEntry& e : exif_.exif) {
            exif.emplace_back();
            out_entry& o = exif.back();
            if (e.tag == kTagInteroperability) {
                o.tag = e.tag;
                o.type = EXIF_LONG;
                o.count = 1;
                o.value = e.data;
                o.where = out_entry::OUT_OF_LINE;
                if (o.value.empty()) return false;
                continue;
            }
            if (!make_out_entry(e, o)) return false;
            if (e.tag == kTagMakerNote && note < 0 && o.value.size() > 4 &&
                uint64_t(CExifData::ElementSize(e.type)) * e.count > 4) {
                o.where = out_entry::LATER;
                o.type = EXIF_UNDEFINED;  // its count is its length in bytes
                note = static_cast<int>(exif.size()) - 1;
            }
        }
        emitted dir;
        if (!emit_directory(buf, exif, le, 0, nullptr, dir)) return false;
        buf.put(dir0.field[find_out(ifd0, kTagExifPointer)], 4, static_cast<uint32_t>(dir.at), le);
        if (note >= 0) {
            std::size_t at = 0;
            std::size_t length = 0;
            if (!emit_maker_note(out, exif[note], at, length)) return false;
            buf.put(dir.field[note], 4, static_cast<uint32_t>(at), le);
            buf.put(dir.field[note] - 4, 4, static_cast<uint32_t>(length), le);
        }
    }

    // The GPS directory.
    if (has_gps) {
        std::vector<out_entry> entries;
        if (!make_out_list(gps, entries)) return false;
        emitted dir;
        if (!emit_directory(buf, entries, le, 0, nullptr, dir)) return false;
        buf.put(dir0.field[find_out(ifd0, kTagGpsPointer)], 4, static_cast<uint32_t>(dir.at), le);
    }

    // IFD1 with the thumbnail behind its values (513 as its last entry; 514
    // from the bytes held). Without thumbnail bytes both are left out.
    const bytes& thumbnail = exif_.GetThumbnail();
    const bool with_thumbnail = !thumbnail.empty() && exif_.FindEntry(EXIF_IFD1, kTagThumbnailOffset);
    std::vector<out_entry> ifd1;
    bool has_length = false;
    for (const ExifEntry& e : exif_.ifd1) {
        if (e.tag == kTagThumbnailOffset || (e.tag == kTagThumbnailLength && (!with_thumbnail || has_length))) continue;
        ifd1.emplace_back();
        if (!make_out_entry(e, ifd1.back())) return false;
        if (e.tag == kTagThumbnailLength) {
            has_length = true;
            ifd1.back().type = EXIF_LONG;
            ifd1.back().count = 1;
            ifd1.back().value.assign(4, 0);
            CExifData::Encode(ifd1.back().value.data(), 4, static_cast<uint32_t>(thumbnail.size()), le);
        }
        const int tag = e.tag;
        if (tag == kTagTileOffsets || tag == kTagSubIfds || tag == kTagExifPointer || tag == kTagGpsPointer)
            return false;
    }
    if (with_thumbnail) {
        out_entry entry;
        entry.type = EXIF_LONG;
        entry.count = 1;
        entry.value.assign(4, 0);
        if (!has_length) {
            entry.tag = kTagThumbnailLength;
            CExifData::Encode(entry.value.data(), 4, static_cast<uint32_t>(thumbnail.size()), le);
            ifd1.push_back(entry);
        }
        entry.tag = kTagThumbnailOffset;
        entry.where = out_entry::LATER;
        ifd1.push_back(entry);
    }
    if (!ifd1.empty()) {
        strip_copy strips;
        int strip_index = -1;
        int strip_state = 0;
        if (!place_strips(ifd1, false, strips, strip_index, strip_state)) return false;
        emitted dir;
        if (!emit_directory(buf, ifd1, le, 0, nullptr, dir)) return false;
        buf.put(last_next, 4, static_cast<uint32_t>(dir.at), le);
        last_next = dir.next;
        const int offset = find_out(ifd1, kTagThumbnailOffset);
        if (offset >= 0) {
            buf.align();
            if (buf.size() + thumbnail.size() > kMaxOffset) return false;
            const std::size_t at = buf.append(thumbnail.data(), thumbnail.size());
            buf.put(dir.field[offset], 4, static_cast<uint32_t>(at), le);
        }
        if (strip_state > 0 && !finish_strips(strips, dir, strip_index, out)) return false;
    }

    // The further directories (pages) in number order.
    for (const auto& numbered : exif_.further) {
        if (numbered.second.empty()) continue;
        std::vector<out_entry> entries;
        if (!make_out_list(numbered.second, entries) || has_fixed_pointer(entries, true)) return false;
        strip_copy strips;
        int strip_index = -1;
        int strip_state = 0;
        if (!place_strips(entries, false, strips, strip_index, strip_state)) return false;
        emitted dir;
        if (!emit_directory(buf, entries, le, 0, nullptr, dir)) return false;
        buf.put(last_next, 4, static_cast<uint32_t>(dir.at), le);
        last_next = dir.next;
        if (strip_state > 0 && !finish_strips(strips, dir, strip_index, out)) return false;
    }

    // Sizes and the places behind the block.
    if (out.jpeg) {
        if (buf.size() + 8 > kMaxApp1Length) return false;  // does not fit one APP1 segment
        const uint64_t end = out.tiff_at + buf.size() + (src.size() - out.rest_start);
        out.held_start = end - out.tiff_at;
    } else {
        uint64_t pos = (buf.size() + 7) & ~uint64_t(7);
        out.tail_start = pos;
        for (strip_copy& strips : out.tail_strips) {
            for (std::size_t k = 0; k < strips.offsets.size(); ++k) {
                if (pos > kMaxOffset) return false;
                buf.put(strips.values + 4 * k, 4, static_cast<uint32_t>(pos), le);
                pos += strips.lengths[k];
            }
        }
        out.held_start = pos;
    }
    uint64_t pos = out.held_start;
    for (held_value& value : out.held) {
        pos += pos % 2;
        if (pos - value.base + value.value.size() > kMaxOffset) return false;
        buf.put(value.field, 4, static_cast<uint32_t>(pos - value.base), value.le);
        pos += value.value.size();
    }
    return pos <= kMaxOffset;
}

// ---------------------------------------------------------------------------
// The output file.

class output_file {
public:
    explicit output_file(int fd) : fd_(fd) {}

    uint64_t position() const { return position_; }

    bool put(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
            position_ += static_cast<uint64_t>(n);
        }
        return true;
    }

    bool copy(const exif_source& from, uint64_t offset, uint64_t length) {
        bytes buffer(std::min<uint64_t>(length, 1 << 20));
        while (length > 0) {
            const uint64_t n = std::min<uint64_t>(length, buffer.size());
            if (!from.read(offset, buffer.data(), n) || !put(buffer.data(), static_cast<std::size_t>(n))) return false;
            offset += n;
            length -= n;
        }
        return true;
    }

    bool pad_to(uint64_t position) {
        static const unsigned char zeros[8] = {};
        while (position_ < position) {
            if (!put(zeros, static_cast<std::size_t>(std::min<uint64_t>(8, position - position_)))) return false;
        }
        return position_ == position;
    }

private:
    int fd_;
    uint64_t position_ = 0;
};

bool write_layout(output_file& out, const layout& plan, const exif_source& source) {
    const bytes& block = plan.block.data;
    if (plan.jpeg) {
        unsigned char length[2];
        CExifData::Encode(length, 2, static_cast<uint32_t>(block.size() + 8), false);
        if (plan.new_app1) {
            static const unsigned char head[4] = {0xFF, 0xD8, 0xFF, 0xE1};
            if (!out.put(head, sizeof head)) return false;
        } else if (!out.copy(source, 0, plan.prefix_end)) {
            return false;
        }
        if (!out.put(length, 2) || !out.put(kExifMarker, sizeof kExifMarker) || !out.put(block.data(), block.size()) ||
            !out.copy(source, plan.rest_start, source.size() - plan.rest_start))
            return false;
    } else {
        if (!out.put(block.data(), block.size()) || !out.pad_to(plan.tail_start)) return false;
        for (const strip_copy& strips : plan.tail_strips)
            for (std::size_t k = 0; k < strips.offsets.size(); ++k)
                if (!out.copy(*strips.from, strips.offsets[k], strips.lengths[k])) return false;
    }
    const uint64_t tiff_at = plan.jpeg ? plan.tiff_at : 0;
    for (const held_value& value : plan.held) {
        if (!out.pad_to(out.position() + (out.position() - tiff_at) % 2) ||
            !out.put(value.value.data(), value.value.size()))
            return false;
    }
    return true;
}

// A new file beside `target`, created exclusively with 0666 less the umask.
int create_beside(const std::string& target, std::string& temp) {
    std::string name = path_file_name(target);
    if (name.size() > 200) name.resize(200);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            const uint64_t fallback =
                uint64_t(::getpid()) * 2654435761u + uint64_t(std::time(nullptr)) + attempt * 7919u;
            std::memcpy(random, &fallback, sizeof random);
        }
        temp = path_folder(target) + "." + name + ".";
        for (unsigned char r : random) temp += letters[r % (sizeof letters - 1)];
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    temp.clear();
    return -1;
}

bool locate(const std::string& path, located_file& file) {
    if (!file.source.open(path)) return false;
    CExifData scratch;
    file.found = scratch.FindTiffHeader(file.source, file.loc) && !file.loc.crw;
    return true;
}

}  // namespace

bool write_exif_file(CExifFile& exif, const std::string& destination, const std::string& source_path,
                     bool keep_attributes) {
    if (destination.empty() || source_path.empty()) return false;

    // Only JPEG and TIFF pictures are written.
    CkrImageHeader header;
    {
        CkrImageLoader loader(0);
        header = loader.ReadHeader(source_path);
    }
    if ((header.file_format != IFF_JPEG && header.file_format != IFF_TIFF) || header.width <= 0 || header.height <= 0)
        return false;

    located_file source;
    if (!locate(source_path, source)) return false;
    if (source.found &&
        source.loc.container != (header.file_format == IFF_JPEG ? tiff_location::JPEG : tiff_location::TIFF))
        return false;
    // The file the EXIF data was read from, for the pointers that lead back into it.
    std::unique_ptr<located_file> other;
    located_file* structure = nullptr;
    if (!exif.GetPath().empty()) {
        if (exif.GetPath() == source_path) {
            structure = &source;
        } else {
            other = std::make_unique<located_file>();
            if (locate(exif.GetPath(), *other)) structure = other.get();
        }
    }

    layout plan;
    if (!file_builder(exif, source, structure, header).plan(plan)) return false;

    // The file to replace: a link keeps pointing where it did.
    std::string target = destination;
    struct stat st;
    if (::lstat(destination.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(destination.c_str(), resolved) == nullptr) return false;
        target = resolved;
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return false;

    std::string temp;
    const int fd = create_beside(target, temp);
    if (fd < 0) return false;
    output_file out(fd);
    bool ok = write_layout(out, plan, source.source);
    if (ok && exists) {
        if (keep_attributes && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not allowed to give the file away: it stays ours, without set-id bits.
            st.st_mode &= ~mode_t(S_ISUID | S_ISGID);
        }
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    }
    if (ok && exists && keep_attributes) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ok = ::futimens(fd, times) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;

    // The new file must read as the same picture.
    if (ok) {
        CkrImageLoader loader(0);
        const CkrImageHeader written = loader.ReadHeader(temp);
        ok = written.file_format == header.file_format && written.width == header.width &&
             written.height == header.height;
    }
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
