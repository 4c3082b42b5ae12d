#pragma once
// CExifData: the TIFF/EXIF directories of one picture file: IFD0, the EXIF
// directory, the thumbnail directory IFD1, the directory inside the camera
// maker's note, and further directories of the file's chain (the pages of a
// multi-page TIFF).
//
// The bytes come from the user's files, so every count, offset and size is
// checked before it is used:
//   - sizes are computed in 64 bits (element size x 32-bit count cannot wrap)
//     and every range must lie inside the file;
//   - one value may hold at most kMaxValueBytes and all values read for one
//     file together at most kMaxTotalValueBytes (no huge allocation from a
//     crafted count);
//   - a directory has at most 1000 entries; a maker note's own directory is
//     read once (a maker note inside it is not followed again);
//   - CRW heaps nest at most kMaxCrwDepth deep, each heap is read once, and
//     at most kMaxCrwRecords records are looked at per file.
// CExifFile (which derives from this) walks the directory chain with a
// visited set and a length cap.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "metadata/ExifEntry.h"

class exif_source;

// Maker-note kinds (CExifData::maker_kind).
enum exif_maker_kind : int {
    MAKER_GENERIC = 0,
    MAKER_OLYMPUS = 1,
    MAKER_NIKON2 = 2,
    MAKER_NIKON3 = 3,
    MAKER_FUJI = 5,
};

// Where FindTiffHeader found the TIFF structure, and what kind of file holds it.
struct tiff_location {
    enum container_kind { NONE, TIFF, JPEG, MRW, RAF, CRW };
    container_kind container = NONE;
    uint64_t tiff_start = 0;   // absolute offset of the "II"/"MM" header
    uint32_t ifd0_offset = 0;  // relative to tiff_start
    bool little_endian = true;
    bool raw = false;              // a camera raw file (MRW, RAF, Olympus raw, CRW)
    bool crw = false;              // a Canon CRW file: its heap filled the directories
    uint64_t crw_jpeg_offset = 0;  // the JPEG picture of a CRW file (record 0x2007), absolute
    uint64_t crw_jpeg_length = 0;
};

class CExifData {
public:
    using entry_list = std::vector<ExifEntry>;

    static constexpr int kMaxEntries = 1000;
    static constexpr uint64_t kMaxValueBytes = 16u << 20;
    static constexpr uint64_t kMaxTotalValueBytes = 64u << 20;
    static constexpr int kMaxCrwDepth = 8;
    static constexpr int kMaxCrwRecords = 65536;
    static constexpr uint64_t kMaxCrwTextBytes = 768;

    CExifData();
    virtual ~CExifData();

    // Finds the TIFF structure in a JPEG (APP1 "Exif"), a TIFF-like file
    // ("II"/"MM": TIFF, DNG, Olympus raw and other TIFF-based raw files), a
    // Minolta MRW ("\0MRM", block "\0TTW") or a Fuji RAF ("FUJIFILM") file.
    // A Canon CRW file ("HEAPCCDR") has no TIFF structure: its heap is read
    // into the directories here and the result is true with loc.crw set.
    // Sets little_endian from the header.
    bool FindTiffHeader(const exif_source& source, tiff_location& loc);

    // Reads the directory at the absolute position `at` into `list`; value
    // offsets are relative to `base`. Gives the next directory's offset.
    // False (list emptied) at a short read, more than 1000 entries, a value
    // outside the file or over the limits, or a Nikon type-3 maker note whose
    // own header is bad. A tag 37500 (maker note) read outside directory 3
    // fills the maker-note directory.
    bool ReadIfd(const exif_source& source, uint64_t base, uint64_t at, bool little_endian, entry_list& list,
                 int directory, uint32_t& next);

    // The first entry with the tag in directory 0..3, or null. With
    // release_data the entry's data is emptied (before it is replaced). The
    // directory's list is given out when asked for.
    ExifEntry* FindEntry(int directory, int tag, bool release_data = false, entry_list** list = nullptr);
    const ExifEntry* FindEntry(int directory, int tag) const;
    // The list of directory 0..3, or null.
    entry_list* Directory(int directory);
    const entry_list* Directory(int directory) const;

    // Empties everything: maker kind 0, maker byte order = byte order.
    void Clear();

    // Numbers of 1 to 4 bytes in a byte order (little-endian: first byte lowest).
    static uint32_t Decode(const unsigned char* p, int bytes, bool little_endian);
    static void Encode(unsigned char* p, int bytes, uint32_t value, bool little_endian);
    // Bytes of one value of a TIFF type 1..12; 0 for any other type.
    static int ElementSize(int type);
    // The first value of a BYTE/SHORT/LONG entry (signed and UNDEFINED forms
    // too) in the given byte order; false when the entry holds too few bytes.
    static bool EntryNumber(const ExifEntry& entry, bool little_endian, uint32_t& value);
    // The text of an ASCII entry up to its first zero byte.
    static std::string EntryText(const ExifEntry& entry);

    // Changes made before a file is written (CExifFile::Write/Save). The
    // entry with the tag in directory 0..3 gets the new value, or a new
    // entry is appended at the end of the directory. Numbers are stored in
    // the directory's byte order (the maker note's own for directory 3).
    //
    // SetNumber: BYTE for size 1, SHORT for 2, LONG for 4, count 1; any
    // other size from 1 to 8 gives an UNDEFINED entry of that many bytes
    // (count = size, so that the entry's size stays count x element size),
    // the value right-aligned in the byte order. False for a directory
    // outside 0..3 or a size outside 1..8.
    bool SetNumber(int directory, int tag, int size, uint32_t value);
    // ASCII, count = length + 1: the text and a terminating zero byte. A
    // text with a zero byte inside is cut there. False for a directory
    // outside 0..3.
    bool SetText(int directory, int tag, const std::string& text);

    // The directories.
    entry_list ifd0;
    entry_list exif;
    entry_list ifd1;
    entry_list maker;
    std::map<int, entry_list> further;  // running number 0, 1, ... -> entries
    int further_count = 0;

    bool little_endian = true;        // "II"; false for "MM"
    int maker_kind = MAKER_GENERIC;   // exif_maker_kind
    bool maker_little_endian = true;  // byte order inside the maker note
    uint32_t maker_offset = 0;        // the maker directory's offset inside the maker note

protected:
    // Puts an entry into a directory: replaces the data of the first entry
    // with the tag, else appends one.
    void put_entry(int directory, int tag, int type, uint32_t count, std::vector<unsigned char> data);
    void put_text(int directory, int tag, const std::string& text);
    void put_number(int directory, int tag, int type, uint32_t value);

    // Counts bytes of values taken from the file; false when over the limits.
    bool take_value_bytes(uint64_t bytes);

private:
    bool read_maker_note(const exif_source& source, uint64_t base, const ExifEntry& note, uint64_t note_at,
                         bool file_little_endian);
    bool find_in_jpeg(const exif_source& source, tiff_location& loc);
    bool find_in_mrw(const exif_source& source, tiff_location& loc);
    bool read_tiff_header(const exif_source& source, tiff_location& loc);
    void read_crw_heap(const exif_source& source, uint64_t start, uint64_t length, int depth, tiff_location& loc);
    void use_crw_record(const exif_source& source, int type, uint64_t at, uint64_t length, tiff_location& loc);

    uint64_t value_bytes_ = 0;
    int crw_records_ = 0;
    std::set<std::pair<uint64_t, uint64_t>> crw_heaps_;  // start and length of every heap read
};
