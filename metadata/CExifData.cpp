/*
 * Reads the TIFF/EXIF directories of a picture file into the lists of CExifData, and edits their
 * entries before a write. FindTiffHeader recognises the container and sets the byte order. ReadIfd
 * then turns each 12-byte directory entry into an ExifEntry, copying a value that lies outside the
 * entry only after its range and the per-file byte budget are checked, and read_maker_note reads a
 * maker note's own directory into maker. A CRW file has its heap walked by read_crw_heap instead,
 * whose records use_crw_record turns into entries through put_text and put_number. value_bytes_,
 * crw_records_ and crw_heaps_ count work across one file and are reset only by Clear.
 */
#include "metadata/CExifData.h"

#include <strings.h>

#include <cstring>
#include <ctime>
#include <utility>

#include "metadata/exif_source.h"

namespace {

// Tag of the maker note; ReadIfd hands an entry with it to read_maker_note.
constexpr int kTagMakerNote = 37500;
// Tag of the interoperability pointer; ReadIfd copies the whole directory it points to as one
// opaque value instead of following it.
constexpr int kTagInteroperability = 40965;

// Compares the first strlen(prefix) bytes of data; a block shorter than the prefix never matches.
bool has_prefix(const std::vector<unsigned char>& data, const char* prefix, bool ignore_case) {
    const std::size_t n = std::strlen(prefix);
    if (data.size() < n) return false;
    const char* text = reinterpret_cast<const char*>(data.data());
    return ignore_case ? ::strncasecmp(text, prefix, n) == 0 : std::memcmp(text, prefix, n) == 0;
}

// The text of a byte block up to its first zero byte (the whole block when it has none).
std::string text_until_zero(const unsigned char* data, std::size_t size) {
    // An empty vector may give a null data pointer, so size 0 returns before the pointer is used.
    if (size == 0) return std::string();
    const auto* text = reinterpret_cast<const char*>(data);
    return std::string(text, ::strnlen(text, size));
}

}  // namespace

CExifData::CExifData() = default;

CExifData::~CExifData() = default;

// Builds the number most significant byte first, walking the bytes backwards for little-endian:
// {0x12, 0x34} gives 0x3412 little-endian and 0x1234 big-endian. Only 1 to 4 bytes fit the 32-bit
// result.
uint32_t CExifData::Decode(const unsigned char* p, int bytes, bool le) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const uint32_t b = p[le ? bytes - 1 - i : i];
        value = (value << 8) | b;
    }
    return value;
}

// Inverse of Decode: byte i takes bits 8*i and up, placed at i for little-endian or mirrored for
// big-endian, so 0x1234 in 2 bytes becomes {0x34, 0x12} or {0x12, 0x34}.
void CExifData::Encode(unsigned char* p, int bytes, uint32_t value, bool le) {
    for (int i = 0; i < bytes; ++i) {
        const unsigned char b = static_cast<unsigned char>(value >> (8 * i));
        p[le ? i : bytes - 1 - i] = b;
    }
}

int CExifData::ElementSize(int type) {
    // Indexed by TIFF type; slot 0 is unused, so a type outside 1..12 gives 0, which callers treat
    // as unknown.
    static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type >= 1 && type <= 12 ? sizes[type] : 0;
}

// Reads only the first element, whatever the count; RATIONAL, ASCII and other types give false
// rather than a guessed number.
bool CExifData::EntryNumber(const ExifEntry& entry, bool le, uint32_t& value) {
    int bytes;
    switch (entry.type) {
        case EXIF_BYTE:
        case EXIF_SBYTE:
        case EXIF_UNDEFINED:
            bytes = 1;
            break;
        case EXIF_SHORT:
        case EXIF_SSHORT:
            bytes = 2;
            break;
        case EXIF_LONG:
        case EXIF_SLONG:
        case 13:  // IFD, the pointer type of TIFF/EP
            bytes = 4;
            break;
        default:
            return false;
    }
    // A zero count or a data block shorter than one element gives false, so Decode never reads
    // past the vector.
    if (entry.count < 1 || entry.data.size() < static_cast<std::size_t>(bytes)) return false;
    value = Decode(entry.data.data(), bytes, le);
    return true;
}

std::string CExifData::EntryText(const ExifEntry& entry) {
    return text_until_zero(entry.data.data(), entry.data.size());
}

CExifData::entry_list* CExifData::Directory(int directory) {
    switch (directory) {
        case EXIF_IFD0:
            return &ifd0;
        case EXIF_EXIF:
            return &exif;
        case EXIF_IFD1:
            return &ifd1;
        case EXIF_MAKER:
            return &maker;
        default:
            return nullptr;
    }
}

// Reuses the non-const lookup, which only returns a pointer and changes nothing.
const CExifData::entry_list* CExifData::Directory(int directory) const {
    return const_cast<CExifData*>(this)->Directory(directory);
}

// Only the first entry with the tag is found; later duplicates are left alone. The list is handed
// out even when no entry matches, so put_entry can append to it.
ExifEntry* CExifData::FindEntry(int directory, int tag, bool release_data, entry_list** list) {
    entry_list* entries = Directory(directory);
    if (list) *list = entries;
    if (!entries) return nullptr;
    for (ExifEntry& entry : *entries) {
        if (entry.tag != tag) continue;
        if (release_data) entry.data.clear();
        return &entry;
    }
    return nullptr;
}

const ExifEntry* CExifData::FindEntry(int directory, int tag) const {
    return const_cast<CExifData*>(this)->FindEntry(directory, tag, false, nullptr);
}

void CExifData::Clear() {
    ifd0.clear();
    exif.clear();
    ifd1.clear();
    maker.clear();
    further.clear();
    further_count = 0;
    maker_kind = MAKER_GENERIC;
    // The maker byte order falls back to the file's; little_endian itself is kept, since it
    // belongs to the header rather than the directories.
    maker_little_endian = little_endian;
    maker_offset = 0;
    value_bytes_ = 0;
    crw_records_ = 0;
    crw_heaps_.clear();
}

bool CExifData::take_value_bytes(uint64_t bytes) {
    // The subtraction cannot wrap: value_bytes_ only grows while it stays at most
    // kMaxTotalValueBytes. With 60 MiB already taken, a 5 MiB value is refused although it is
    // under the 16 MiB single-value limit.
    if (bytes > kMaxValueBytes || bytes > kMaxTotalValueBytes - value_bytes_) return false;
    value_bytes_ += bytes;
    return true;
}

void CExifData::put_entry(int directory, int tag, int type, uint32_t count, std::vector<unsigned char> data) {
    entry_list* list = nullptr;
    // release_data empties the old bytes before the new block is moved in; type and count are
    // replaced together, so size stays count x element size.
    if (ExifEntry* entry = FindEntry(directory, tag, true, &list)) {
        entry->type = type;
        entry->count = count;
        entry->data = std::move(data);
        return;
    }
    // A directory outside 0..3 gives no list, and the entry is dropped without notice.
    if (!list) return;
    ExifEntry entry;
    entry.tag = tag;
    entry.type = type;
    entry.directory = directory;
    entry.count = count;
    entry.data = std::move(data);
    list->push_back(std::move(entry));
}

void CExifData::put_text(int directory, int tag, const std::string& text) {
    // "ab" becomes {a, b, 0} with count 3; the block is then padded to 4 bytes so it fills the
    // value field, while count stays 3.
    std::vector<unsigned char> data(text.begin(), text.end());
    data.push_back(0);
    const auto count = static_cast<uint32_t>(data.size());
    if (data.size() < 4) data.resize(4, 0);
    put_entry(directory, tag, EXIF_ASCII, count, std::move(data));
}

void CExifData::put_number(int directory, int tag, int type, uint32_t value) {
    const int bytes = ElementSize(type);
    // Always 4 bytes, the size of the value field; a SHORT uses the first 2 in the directory's
    // byte order and the rest stay zero.
    std::vector<unsigned char> data(4, 0);
    Encode(data.data(), bytes, value, directory == EXIF_MAKER ? maker_little_endian : little_endian);
    put_entry(directory, tag, type, 1, std::move(data));
}

bool CExifData::SetNumber(int directory, int tag, int size, uint32_t value) {
    if (!Directory(directory) || size < 1 || size > 8) return false;
    const bool le = directory == EXIF_MAKER ? maker_little_endian : little_endian;
    // These three sizes map to real TIFF types, so the value keeps its numeric meaning.
    if (size == 1 || size == 2 || size == 4) {
        put_number(directory, tag, size == 1 ? EXIF_BYTE : size == 2 ? EXIF_SHORT : EXIF_LONG, value);
        return true;
    }
    // UNDEFINED bytes: the 32-bit value in the low bytes of a size-byte number.
    std::vector<unsigned char> data(size < 4 ? 4 : size, 0);
    // Only the low 4 bytes can carry the 32-bit value. For size 6 big-endian the value goes to
    // bytes 2..5 after two zero bytes; little-endian puts it at bytes 0..3. For size 3 the block
    // is padded to 4 bytes but count stays 3.
    const int low = size < 4 ? size : 4;
    Encode(data.data() + (le ? 0 : size - low), low, value, le);
    put_entry(directory, tag, EXIF_UNDEFINED, static_cast<uint32_t>(size), std::move(data));
    return true;
}

bool CExifData::SetText(int directory, int tag, const std::string& text) {
    if (!Directory(directory)) return false;
    // Cutting at the first zero byte keeps count equal to the visible text plus the one terminator
    // put_text adds.
    put_text(directory, tag, text.substr(0, text.find('\0')));
    return true;
}

// ---------------------------------------------------------------------------
// Locating the TIFF structure

bool CExifData::FindTiffHeader(const exif_source& source, tiff_location& loc) {
    // loc is reset first, so fields of an earlier call never survive a failed one.
    loc = tiff_location();
    // Zero-filled, so a file shorter than 14 bytes compares its missing bytes as zeros instead of
    // stale memory.
    unsigned char head[14] = {};
    if (source.size() < 2) return false;
    if (!source.read(0, head, source.size() < sizeof head ? source.size() : sizeof head)) return false;

    if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) {
        loc.little_endian = head[0] == 'I';
        // A CRW file starts with the byte-order mark and has "HEAPCCDR" at bytes 6..13; bytes 2..5
        // give the header length, where the root heap starts, and the heap runs to the end of the
        // file.
        if (source.size() >= 14 && std::memcmp(head + 6, "HEAPCCDR", 8) == 0) {
            little_endian = loc.little_endian;
            maker_little_endian = little_endian;
            loc.container = tiff_location::CRW;
            loc.raw = true;
            loc.crw = true;
            const uint64_t header = Decode(head + 2, 4, loc.little_endian);
            // A header length at or past the end of the file leaves the directories empty, yet the
            // result is still true with loc.crw set.
            if (header < source.size()) read_crw_heap(source, header, source.size() - header, 0, loc);
            return true;
        }
        loc.container = tiff_location::TIFF;
        loc.tiff_start = 0;
        return read_tiff_header(source, loc);
    }
    if (head[0] == 0xFF && head[1] == 0xD8) return find_in_jpeg(source, loc);
    if (source.size() >= 8 && head[0] == 0 && std::memcmp(head + 1, "MRM", 3) == 0) return find_in_mrw(source, loc);
    if (source.size() >= 8 && std::memcmp(head, "FUJIFILM", 8) == 0) {
        unsigned char marker[6];
        // The "Exif\0\0" marker must sit at byte 114; the TIFF header follows its 6 bytes at 120.
        if (!source.read(114, marker, sizeof marker) || std::memcmp(marker, "Exif\0\0", 6) != 0) return false;
        loc.container = tiff_location::RAF;
        loc.raw = true;
        loc.tiff_start = 120;
        return read_tiff_header(source, loc);
    }
    return false;
}

bool CExifData::find_in_jpeg(const exif_source& source, tiff_location& loc) {
    // Segments up to the start of scan; each advances by at least 2 bytes,
    // and every read is bounded by the file.
    uint64_t pos = 2;
    for (;;) {
        unsigned char segment[4];
        if (!source.read(pos, segment, sizeof segment)) return false;
        // A missing 0xFF marker byte or the start-of-scan marker ends the search: EXIF data is
        // only looked for before the image data.
        if (segment[0] != 0xFF || segment[1] == 0xDA) return false;
        // The big-endian length counts its own 2 bytes but not the marker. APP1 at pos 2 with
        // length 4096 puts the TIFF header at 12 (marker, length and "Exif\0\0") and the next
        // segment at 2 + 2 + 4096 = 4100.
        const uint32_t length = Decode(segment + 2, 2, false);
        if (segment[1] == 0xE1 && length >= 8) {
            unsigned char marker[6];
            if (source.read(pos + 4, marker, sizeof marker) && std::memcmp(marker, "Exif\0\0", 6) == 0) {
                loc.container = tiff_location::JPEG;
                loc.tiff_start = pos + 10;
                return read_tiff_header(source, loc);
            }
        }
        pos += 2 + uint64_t(length);
    }
}

bool CExifData::find_in_mrw(const exif_source& source, tiff_location& loc) {
    // Blocks of a 4-byte name and a 4-byte big-endian length inside the
    // "\0MRM" block; each step advances by at least 8 bytes.
    uint64_t pos = 8;
    unsigned char block[8];
    while (source.read(pos, block, sizeof block)) {
        if (block[0] == 0 && std::memcmp(block + 1, "TTW", 3) == 0) {
            loc.container = tiff_location::MRW;
            loc.raw = true;
            loc.tiff_start = pos + 8;
            return read_tiff_header(source, loc);
        }
        // The length counts the block's data after its 8-byte head; a read past the end of the
        // file ends the loop.
        pos += 8 + uint64_t(Decode(block + 4, 4, false));
    }
    return false;
}

bool CExifData::read_tiff_header(const exif_source& source, tiff_location& loc) {
    unsigned char header[8];
    if (!source.read(loc.tiff_start, header, sizeof header)) return false;
    if (header[0] == 'I' && header[1] == 'I') {
        loc.little_endian = true;
    } else if (header[0] == 'M' && header[1] == 'M') {
        loc.little_endian = false;
    } else {
        return false;
    }
    const uint32_t magic = Decode(header + 2, 2, loc.little_endian);
    // 42 is the TIFF magic number; the two other values are also accepted and mark the file as
    // raw.
    if (magic == 0x4F52 || magic == 0x5352) {
        loc.raw = true;  // Olympus raw variants
    } else if (magic != 42) {
        return false;
    }
    loc.ifd0_offset = Decode(header + 4, 4, loc.little_endian);
    // Sets the object's byte order as a side effect, with the maker order reset to match until a
    // maker note says otherwise.
    little_endian = loc.little_endian;
    maker_little_endian = little_endian;
    return true;
}

// ---------------------------------------------------------------------------
// Directories

bool CExifData::ReadIfd(const exif_source& source, uint64_t base, uint64_t at, bool le, entry_list& list, int directory,
                        uint32_t& next) {
    // Emptied first so that every false return leaves the list empty.
    list.clear();
    unsigned char number[4];
    if (!source.read(at, number, 2)) return false;
    const uint32_t count = Decode(number, 2, le);
    if (count > static_cast<uint32_t>(kMaxEntries)) return false;
    // 12 bytes per entry: tag 2, type 2, count 4 and a 4-byte value field or offset. At most 1000
    // x 12 bytes, read in one go after the 2-byte count.
    std::vector<unsigned char> table(std::size_t(count) * 12);
    if (!source.read(at + 2, table.data(), table.size())) return false;

    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* raw = table.data() + std::size_t(i) * 12;
        const unsigned char* field = raw + 8;
        ExifEntry entry;
        entry.tag = static_cast<int>(Decode(raw, 2, le));
        entry.type = static_cast<int>(Decode(raw + 2, 2, le));
        entry.count = Decode(raw + 4, 4, le);
        entry.directory = directory;
        // Stays UINT64_MAX for a value held in the field itself; read_maker_note takes this to
        // mean the note holds no directory.
        uint64_t value_at = UINT64_MAX;  // where a value of more than 4 bytes lies

        if (entry.tag == kTagInteroperability) {
            // Kept opaque: the interoperability directory (count, 12-byte
            // entries, next offset) as one UNDEFINED value.
            value_at = base + Decode(field, 4, le);
            if (!source.read(value_at, number, 2)) {
                list.clear();
                return false;
            }
            // The count of entries times 12, plus 2 bytes of count and 4 bytes of next offset.
            const uint64_t size = uint64_t(Decode(number, 2, le)) * 12 + 6;
            if (!source.contains(value_at, size) || !take_value_bytes(size) ||
                !source.read_bytes(value_at, size, entry.data)) {
                list.clear();
                return false;
            }
            entry.type = EXIF_UNDEFINED;
            entry.count = static_cast<uint32_t>(size);
        } else {
            // 64-bit product, so a 32-bit count cannot wrap: SHORT x 3 is 6 bytes and is read from
            // base + offset, while SHORT x 2 is 4 bytes and stays in the field.
            const uint64_t size = uint64_t(ElementSize(entry.type)) * entry.count;
            if (ElementSize(entry.type) == 0 || size <= 4) {
                // The value field itself (also for types of unknown size).
                entry.data.assign(field, field + 4);
            } else {
                value_at = base + Decode(field, 4, le);
                if (!source.contains(value_at, size) || !take_value_bytes(size) ||
                    !source.read_bytes(value_at, size, entry.data)) {
                    list.clear();
                    return false;
                }
            }
        }
        list.push_back(std::move(entry));
        // The entry is stored before the maker note is read so that list.back() stays valid
        // throughout. The check against maker keeps the maker directory from being cleared while
        // it is being filled, and stops a maker note inside a maker note.
        if (list.back().tag == kTagMakerNote && directory != EXIF_MAKER && &list != &maker) {
            if (!read_maker_note(source, base, list.back(), value_at, le)) {
                list.clear();
                return false;
            }
        }
    }
    // The 4-byte next-directory offset follows the last entry; failing to read it fails the whole
    // directory.
    if (!source.read(at + 2 + uint64_t(count) * 12, number, 4)) {
        list.clear();
        return false;
    }
    next = Decode(number, 4, le);
    return true;
}

bool CExifData::read_maker_note(const exif_source& source, uint64_t base, const ExifEntry& note, uint64_t note_at,
                                bool file_le) {
    maker.clear();
    maker_offset = 0;
    const std::vector<unsigned char>& d = note.data;
    int kind = MAKER_GENERIC;
    uint32_t offset = 0;
    bool le = file_le;
    uint64_t maker_base = base;
    // Byte offsets of the maker directory: 8 after the Olympus or Nikon type-2 prefix, 12 for
    // Fuji, 18 for Nikon type 3, 0 for any other note, whose offsets stay relative to the file's
    // TIFF start.
    if (has_prefix(d, "OLYMP", true)) {
        kind = MAKER_OLYMPUS;
        offset = 8;
    } else if (has_prefix(d, "FUJIFILM", true)) {
        kind = MAKER_FUJI;
        offset = 12;
        // Fuji notes are always little-endian and count their offsets from the start of the note.
        le = true;
        maker_base = note_at;
    } else if (has_prefix(d, "NIKON", true)) {
        // The version is read little-endian from bytes 6..7; a note of fewer than 8 bytes counts
        // as version 0, type 2.
        const uint32_t version = d.size() >= 8 ? Decode(d.data() + 6, 2, true) : 0;
        if (version == 0x200 || version == 2 || version == 0x1002) {
            kind = MAKER_NIKON3;
            offset = 18;
            // The maker note's own TIFF header at offset 10 must be sound.
            if (d.size() < 14) return false;
            if (d[10] == 'I' && d[11] == 'I') {
                le = true;
            } else if (d[10] == 'M' && d[11] == 'M') {
                le = false;
            } else {
                return false;
            }
            if (Decode(d.data() + 12, 2, le) != 42) return false;
            // Type-3 offsets count from the note's own TIFF header at byte 10, whose 8 bytes end
            // at the directory's offset 18.
            maker_base = note_at + 10;
        } else {
            kind = MAKER_NIKON2;
            offset = 8;
        }
    }
    maker_kind = kind;
    maker_little_endian = le;
    // The kind and byte order are still recorded for such a short note.
    if (note_at == UINT64_MAX) return true;  // a value of 4 bytes or less holds no directory

    uint32_t next = 0;
    // A bad maker directory only empties maker; the main directory keeps its entries and the
    // result stays true.
    if (ReadIfd(source, maker_base, note_at + offset, le, maker, EXIF_MAKER, next)) {
        maker_offset = offset;
    } else {
        maker.clear();
        maker_offset = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Canon CRW (CIFF) heaps

void CExifData::read_crw_heap(const exif_source& source, uint64_t start, uint64_t length, int depth,
                              tiff_location& loc) {
    // At least 6 bytes: a 2-byte record count and the 4-byte directory offset at the heap's end.
    if (depth > kMaxCrwDepth || length < 6 || !source.contains(start, length)) return;
    // Keyed by start and length, so a heap pointing back to itself or an ancestor stops here;
    // together with the depth limit this bounds the recursion.
    if (!crw_heaps_.emplace(start, length).second) return;  // a heap that contains itself, or is listed twice
    const bool le = loc.little_endian;
    unsigned char b[10];
    if (!source.read(start + length - 4, b, 4)) return;
    const uint64_t dir = Decode(b, 4, le);
    // The count must fit before the heap's last 4 bytes, so dir is at most length - 6; records of
    // 10 bytes then follow the count.
    if (dir > length - 6 || !source.read(start + dir, b, 2)) return;
    const uint64_t count = Decode(b, 2, le);
    // count is at most 65535, so count * 10 cannot wrap. With length 100 and dir 60, 38 bytes
    // remain for records, allowing 3 of them.
    if (count * 10 > length - dir - 2) return;

    for (uint64_t i = 0; i < count; ++i) {
        // Counted across all heaps of the file, not per heap.
        if (++crw_records_ > kMaxCrwRecords) return;
        const uint64_t record = start + dir + 2 + i * 10;
        if (!source.read(record, b, 10)) return;
        int type = static_cast<int>(Decode(b, 2, le));
        uint64_t at;
        uint64_t size;
        const bool in_record = (type & 0x4000) != 0;
        // With bit 0x4000 the record's own 8 bytes after its type are the data, so no offset is
        // checked.
        if (in_record) {
            at = record + 2;
            size = 8;
        } else {
            size = Decode(b + 2, 4, le);
            const uint64_t offset = Decode(b + 6, 4, le);
            // Written so neither sum can wrap: offset 90 with size 20 in a heap of 100 bytes is
            // skipped.
            if (offset > length || size > length - offset) continue;  // outside its heap
            at = start + offset;
        }
        type &= 0x3FFF;
        // Type 0x0032 is handled as 0x1032.
        if (type == 0x0032) type = 0x1032;
        const int kind = type & 0x3800;
        // These kinds are sub-heaps, walked one level deeper; an in-record value cannot be a heap.
        if (kind == 0x2800 || kind == 0x3000) {
            if (!in_record) read_crw_heap(source, at, size, depth + 1, loc);
            continue;
        }
        use_crw_record(source, type, at, size, loc);
    }
}

void CExifData::use_crw_record(const exif_source& source, int type, uint64_t at, uint64_t size, tiff_location& loc) {
    const bool le = loc.little_endian;
    if (type == 0x2007) {
        // Only the location is kept; CExifFile reads the picture later.
        loc.crw_jpeg_offset = at;
        loc.crw_jpeg_length = size;
        return;
    }
    if (type != 0x0805 && type != 0x080A && type != 0x180E && type != 0x1810) return;
    std::vector<unsigned char> data;
    // At most kMaxCrwTextBytes are read, so a large record cannot make a large allocation.
    if (!source.read_bytes(at, size < kMaxCrwTextBytes ? size : kMaxCrwTextBytes, data)) return;

    switch (type) {
        case 0x0805: {  // description
            put_text(EXIF_IFD0, 270, text_until_zero(data.data(), data.size()));
            break;
        }
        case 0x080A: {  // maker, a zero byte, model
            // "AB\0CD\0" gives make "AB"; since 3 is below 6, the model is read from byte 3 onward
            // and becomes "CD".
            const std::string make = text_until_zero(data.data(), data.size());
            put_text(EXIF_IFD0, 271, make);
            if (make.size() + 1 < data.size()) {
                const std::string model = text_until_zero(data.data() + make.size() + 1, data.size() - make.size() - 1);
                if (!model.empty()) put_text(EXIF_IFD0, 272, model);
            }
            break;
        }
        case 0x180E: {  // capture time, seconds since 1970, as UTC
            if (data.size() < 4) break;
            // Decoded as unsigned 32 bits, so the time is never before 1970; gmtime_r gives UTC,
            // and the same text goes to all three date tags.
            const time_t seconds = static_cast<time_t>(Decode(data.data(), 4, le));
            struct tm parts;
            char text[32];
            if (!::gmtime_r(&seconds, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
                break;
            put_text(EXIF_IFD0, 306, text);
            put_text(EXIF_EXIF, 36867, text);
            put_text(EXIF_EXIF, 36868, text);
            break;
        }
        case 0x1810: {  // picture information: width, height, aspect, rotation ...
            const std::size_t values = data.size() / 4;
            if (values >= 2) {
                const uint32_t width = Decode(data.data(), 4, le);
                const uint32_t height = Decode(data.data() + 4, 4, le);
                if (width) put_number(EXIF_EXIF, 40962, EXIF_LONG, width);
                if (height) put_number(EXIF_EXIF, 40963, EXIF_LONG, height);
            }
            if (values >= 4) {
                // The fourth 32-bit value, read as signed; 90, 180 and 270 map to EXIF
                // orientations 6, 3 and 8, and any other value to 1.
                const auto rotation = static_cast<int32_t>(Decode(data.data() + 12, 4, le));
                const uint32_t orientation = rotation == 90 ? 6 : rotation == 180 ? 3 : rotation == 270 ? 8 : 1;
                put_number(EXIF_IFD0, 274, EXIF_SHORT, orientation);
            }
            break;
        }
        default:
            break;
    }
}
