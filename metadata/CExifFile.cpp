/*
 * Reads a picture file's TIFF/EXIF directories into the CExifData lists, finds its thumbnail,
 * builds new thumbnails and passes writing on to write_exif_file. Read runs FindTiffHeader, then
 * IFD0, the EXIF directory named by tag 34665, and the chain after IFD0, where a directory of
 * thumbnail tags becomes ifd1 and its picture is cached in thumbnail_. GetThumbnailBytes uses that
 * cache when the path matches and otherwise calls FindThumbnail, which works on a separate
 * CExifFile. BuildThumbnail replaces ifd1 and thumbnail_, which Write and Save then hand to
 * write_exif_file together with the other directories.
 */
#include "metadata/CExifFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "imaging/CkrImage.h"
#include "imaging/CkrImageLoader.h"
#include "imaging/CkrImageT.h"
#include "imaging/CkrSaverJPEG.h"
#include "metadata/exif_source.h"
#include "metadata/exif_writer.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"

namespace {

constexpr int kTagExifPointer = 34665;
constexpr int kTagThumbnailOffset = 513;
// Tags 513 and 514 give the thumbnail's offset from the TIFF start and its length.
constexpr int kTagThumbnailLength = 514;

// The tags of a thumbnail directory: baseline TIFF 256..296 and JPEG 513..532.
bool is_thumbnail_directory(const CExifData::entry_list& list) {
    // An empty directory passes, since no tag falls outside the ranges.
    for (const ExifEntry& entry : list) {
        const bool baseline = entry.tag >= 256 && entry.tag <= 296;
        const bool jpeg = entry.tag >= 513 && entry.tag <= 532;
        if (!baseline && !jpeg) return false;
    }
    return true;
}

// The last match wins here, unlike first_entry.
const ExifEntry* last_entry(const CExifData::entry_list& list, int tag) {
    const ExifEntry* found = nullptr;
    for (const ExifEntry& entry : list)
        if (entry.tag == tag) found = &entry;
    return found;
}

const ExifEntry* first_entry(const CExifData::entry_list& list, int tag) {
    for (const ExifEntry& entry : list)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

// The bytes at an absolute range when it lies inside the file and is a
// plausible picture size.
bool read_picture(const exif_source& source, uint64_t offset, uint64_t length, std::vector<unsigned char>& bytes) {
    // An empty range or one above kMaxThumbnailBytes is refused before any allocation.
    if (length == 0 || length > CExifFile::kMaxThumbnailBytes) return false;
    return source.read_bytes(offset, length, bytes);
}

// The thumbnail named by tags 513 (offset from the TIFF start) and 514 (length).
bool read_ifd1_thumbnail(const exif_source& source, uint64_t tiff_start, bool le, const CExifData::entry_list& list,
                         std::vector<unsigned char>& bytes) {
    const ExifEntry* offset = first_entry(list, kTagThumbnailOffset);
    const ExifEntry* length = first_entry(list, kTagThumbnailLength);
    uint32_t at = 0;
    uint32_t size = 0;
    if (!offset || !length || !CExifData::EntryNumber(*offset, le, at) || !CExifData::EntryNumber(*length, le, size))
        return false;
    // The offset is relative to the TIFF start: start 12 and tag 513 = 8000 read from absolute
    // 8012.
    return read_picture(source, tiff_start + at, size, bytes);
}

// Whether the entry's data are values read from elsewhere in the file (more
// than the 4-byte value field).
bool holds_value_bytes(const ExifEntry& entry) {
    // UNDEFINED x 5000 is true; UNDEFINED x 4 is false, its data being only the value field.
    return uint64_t(CExifData::ElementSize(entry.type)) * entry.count > 4;
}

}  // namespace

CExifFile::CExifFile() = default;

CExifFile::~CExifFile() = default;

void CExifFile::Reset() {
    Clear();
    thumbnail_.clear();
    path_.clear();
    raw_ = false;
    crw_ = false;
    crw_jpeg_offset_ = 0;
    crw_jpeg_length_ = 0;
}

bool CExifFile::reads_as_jpeg_or_tiff(const std::string& path) {
    CkrImageLoader loader(0);
    const CkrImageHeader header = loader.ReadHeader(path);
    return header.file_format == IFF_JPEG || header.file_format == IFF_TIFF;
}

bool CExifFile::Read(const std::string& path) {
    Reset();
    exif_source source;
    if (!source.open(path)) return false;
    path_ = path;

    tiff_location loc;
    if (!FindTiffHeader(source, loc)) {
        // Nothing to read, but the file stays the one to write (a JPEG
        // without EXIF data gets a new block from Save).
        Reset();
        // The path is restored after Reset so that Save can still write to this file.
        path_ = path;
        return false;
    }
    raw_ = loc.raw;
    crw_ = loc.crw;
    if (loc.crw) {
        // The heap has filled the directories.
        crw_jpeg_offset_ = loc.crw_jpeg_offset;
        crw_jpeg_length_ = loc.crw_jpeg_length;
        // For a CRW file the embedded JPEG serves as the thumbnail.
        if (!read_picture(source, crw_jpeg_offset_, crw_jpeg_length_, thumbnail_)) thumbnail_.clear();
        return true;
    }

    const uint64_t tiff = loc.tiff_start;
    const bool le = loc.little_endian;
    uint32_t next = 0;
    if (!ReadIfd(source, tiff, tiff + loc.ifd0_offset, le, ifd0, EXIF_IFD0, next)) {
        Reset();
        return false;
    }
    if (const ExifEntry* pointer = last_entry(ifd0, kTagExifPointer)) {
        uint32_t offset = 0;
        uint32_t after = 0;
        // The EXIF directory must end its own chain; a non-zero next offset fails the whole read.
        if (!EntryNumber(*pointer, le, offset) || !ReadIfd(source, tiff, tiff + offset, le, exif, EXIF_EXIF, after) ||
            after != 0) {
            Reset();
            return false;
        }
    }

    // The chain after IFD0: thumbnail directory or further directories. A
    // directory already read ends the chain, and so does the length cap.
    std::set<uint32_t> visited = {loc.ifd0_offset};
    int read = 0;
    while (next != 0 && read < kMaxChain && visited.insert(next).second) {
        ++read;
        entry_list list;
        uint32_t after = 0;
        if (!ReadIfd(source, tiff, tiff + next, le, list, EXIF_FURTHER, after)) {
            Reset();
            return false;
        }
        if (is_thumbnail_directory(list)) {
            // A later thumbnail directory replaces an earlier one, together with its picture.
            for (ExifEntry& entry : list) entry.directory = EXIF_IFD1;
            ifd1 = std::move(list);
            thumbnail_.clear();
            if (!read_ifd1_thumbnail(source, tiff, le, ifd1, thumbnail_)) thumbnail_.clear();
        } else {
            further[further_count++] = std::move(list);
        }
        next = after;
    }

    // Replaces loc.raw: a file counts as raw unless the image loader sees JPEG or TIFF, and a .dng
    // file is raw in any case.
    raw_ = !reads_as_jpeg_or_tiff(path) || path_extension_lower(path) == ".dng";
    return true;
}

CkrImage* CExifFile::LoadThumbnail(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (!GetThumbnailBytes(path, bytes)) return nullptr;
    // temp_file_name makes the file itself (mkstemp, 0600, private folder).
    const std::string temp = temp_file_name();
    if (temp.empty()) return nullptr;
    CkrImage* image = nullptr;
    if (write_binary_file(temp, bytes.data(), bytes.size())) {
        CkrImageLoader loader(0);
        image = loader.Load(temp, false, 0);
    }
    ::unlink(temp.c_str());
    return image;
}

bool CExifFile::GetThumbnailBytes(const std::string& path, std::vector<unsigned char>& bytes) {
    // Reading another file replaces this object's directories. If it cannot be opened, path_ is
    // cleared and FindThumbnail is still tried.
    if (path != path_) Read(path);
    if (path == path_ && !thumbnail_.empty()) {
        bytes = thumbnail_;
        return true;
    }
    return FindThumbnail(path, bytes);
}

bool CExifFile::FindThumbnail(const std::string& path, std::vector<unsigned char>& bytes) {
    // A scratch object, so this one's directories and cached thumbnail are left as they are.
    CExifFile file;
    exif_source source;
    if (!source.open(path)) return false;
    tiff_location loc;
    if (!file.FindTiffHeader(source, loc)) return false;
    if (loc.crw) return read_picture(source, loc.crw_jpeg_offset, loc.crw_jpeg_length, bytes);

    const uint64_t tiff = loc.tiff_start;
    const bool le = loc.little_endian;
    uint32_t next = 0;
    if (!file.ReadIfd(source, tiff, tiff + loc.ifd0_offset, le, file.ifd0, EXIF_IFD0, next)) return false;
    // Only the first directory after IFD0 is tried, and it is taken as the thumbnail directory
    // without a tag check.
    if (next != 0) {
        uint32_t after = 0;
        if (file.ReadIfd(source, tiff, tiff + next, le, file.ifd1, EXIF_IFD1, after) &&
            read_ifd1_thumbnail(source, tiff, le, file.ifd1, bytes))
            return true;
    }

    // No thumbnail directory: the maker note may hold one.
    const ExifEntry* pointer = last_entry(file.ifd0, kTagExifPointer);
    uint32_t offset = 0;
    uint32_t after = 0;
    if (!pointer || !EntryNumber(*pointer, le, offset) ||
        !file.ReadIfd(source, tiff, tiff + offset, le, file.exif, EXIF_EXIF, after))
        return false;

    const ExifEntry* note = first_entry(file.exif, 37500);
    // The note's first six bytes must be "OLYMP\0"; maker tag 0x0100 then holds the picture only
    // when its data came from outside the value field.
    if (note && note->data.size() >= 6 && std::memcmp(note->data.data(), "OLYMP\0", 6) == 0) {
        const ExifEntry* picture = first_entry(file.maker, 0x0100);
        if (picture && holds_value_bytes(*picture) && !picture->data.empty()) {
            bytes = picture->data;
            return true;
        }
    }
    if (!file.maker.empty() && file.maker.front().tag == 0 && file.maker.front().data.size() >= 4 &&
        std::memcmp(file.maker.front().data.data(), "MLT0", 4) == 0) {
        // Minolta: the picture in tag 0x0081, or at the offset and length of
        // tags 0x0088 and 0x0089 (big-endian). These cameras store another
        // first byte than the JPEG marker's 0xFF.
        std::vector<unsigned char> picture;
        const ExifEntry* inside = first_entry(file.maker, 0x0081);
        const ExifEntry* at = first_entry(file.maker, 0x0088);
        const ExifEntry* length = first_entry(file.maker, 0x0089);
        if (inside && holds_value_bytes(*inside)) {
            picture = inside->data;
        } else if (at && length && at->data.size() >= 4 && length->data.size() >= 4) {
            // Offset and length are decoded big-endian whatever the file's byte order, and the
            // offset is relative to the TIFF start.
            read_picture(source, tiff + Decode(at->data.data(), 4, false), Decode(length->data.data(), 4, false),
                         picture);
        }
        if (!picture.empty()) {
            picture[0] = 0xFF;
            bytes.swap(picture);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Changing and writing

namespace {

constexpr int kThumbnailSide = 160;
constexpr int kThumbnailQuality = 75;
constexpr int kThumbnailFilter = 2;

// The picture as a JPEG file's bytes, encoded in memory.
bool encode_jpeg(const CkrImage* image, int quality, std::vector<unsigned char>& out) {
    // open_memstream grows the buffer itself; data and size are valid only after fclose, and the
    // buffer is freed once copied.
    char* data = nullptr;
    std::size_t size = 0;
    FILE* f = ::open_memstream(&data, &size);
    if (!f) return false;
    CkrSaverJPEG saver;
    saver.quality = quality;
    const bool written = saver.SaveStream(image, f);
    const bool closed = std::fclose(f) == 0;
    if (written && closed && size > 0) out.assign(data, data + size);
    std::free(data);
    return written && closed && size > 0;
}

}  // namespace

// Tag 274 is stored as a SHORT, count 1.
bool CExifFile::SetOrientation(int value) { return SetNumber(EXIF_IFD0, 274, 2, static_cast<uint32_t>(value)); }

bool CExifFile::UpdateThumbnail(bool force, const std::string& picture_path) {
    // Without force, only a file that already has a thumbnail gets a new one.
    if (!force && thumbnail_.empty()) return false;
    const std::string path = picture_path.empty() ? path_ : picture_path;
    if (path.empty()) return false;
    CkrImageLoader loader(0);
    std::unique_ptr<CkrImage> picture(loader.Load(path, false, 0));
    if (!picture) return false;
    return BuildThumbnail(picture.get());
}

bool CExifFile::BuildThumbnail(const CkrImage* picture) {
    // Cleared first so that any failure below leaves no thumbnail at all.
    ifd1.clear();
    thumbnail_.clear();
    if (!picture || picture->IsEmpty()) return false;

    // A copy fitted into 160 x 160 in 8-bit colour; the picture stays as it is.
    CkrImage* copy = picture->width > kThumbnailSide || picture->height > kThumbnailSide
                         ? picture->ResizeToFit(kThumbnailSide, true, kThumbnailFilter)
                         : picture->Clone();
    if (!copy) return false;
    // ConvertImage takes the pointer's address, so the unique_ptr is made only afterwards, around
    // whatever copy then points to.
    const bool converted = ConvertImage(&copy, PF_COLOR8);
    std::unique_ptr<CkrImage> owned(copy);
    std::vector<unsigned char> jpeg;
    if (!converted || !owned || owned->IsEmpty() || !encode_jpeg(owned.get(), kThumbnailQuality, jpeg)) return false;

    thumbnail_ = std::move(jpeg);
    put_number(EXIF_IFD1, 259, EXIF_SHORT, 6);  // Compression: JPEG
    put_number(EXIF_IFD1, 256, EXIF_LONG, static_cast<uint32_t>(picture->width));
    // Offset 0 is kept until the writer places the thumbnail; tag 514 carries the real length of
    // the encoded bytes.
    put_number(EXIF_IFD1, 513, EXIF_LONG, 0);  // placed when writing
    put_number(EXIF_IFD1, 514, EXIF_LONG, static_cast<uint32_t>(thumbnail_.size()));
    return true;
}

bool CExifFile::Write(const std::string& destination, const std::string& source) {
    // An empty source means this object's own file is read again while writing to the destination.
    return write_exif_file(*this, destination, source.empty() ? path_ : source, false);
}

bool CExifFile::Save() {
    // Without a file from Read there is nothing to write to.
    if (path_.empty()) return false;
    return write_exif_file(*this, path_, path_, true);
}
