#pragma once
// CExifFile: the EXIF data of one picture file (CExifData) together with the
// file's path, its embedded thumbnail and what kind of file it is.
//
//     CExifFile exif;
//     if (exif.Read(path)) {
//         if (const ExifEntry* e = exif.FindEntry(EXIF_EXIF, 36867)) ...  // DateTimeOriginal
//     }
//
// Read understands JPEG (APP1 "Exif", also after a JFIF block), TIFF and the
// TIFF-based raw files (DNG, Olympus, CR2, NEF ...), Minolta MRW, Fuji RAF and
// Canon CRW. Nothing is logged here; callers log the outcome.
//
// The chain of directories after IFD0 is followed with a set of the offsets
// already read (a chain that points back ends there) and at most kMaxChain
// directories. An embedded thumbnail is taken only when it lies inside the
// file and is at most kMaxThumbnailBytes long.
#include <cstdint>
#include <string>
#include <vector>

#include "metadata/CExifData.h"

class CkrImage;
class exif_source;

class CExifFile : public CExifData {
public:
    static constexpr int kMaxChain = 64;
    static constexpr uint64_t kMaxThumbnailBytes = 32u << 20;

    CExifFile();
    ~CExifFile() override;

    // Reads the file's directories (and a CRW file's heap). True when the
    // TIFF structure was found and every directory read; on false the object
    // is reset. Keeps the path, the thumbnail of IFD1 (tags 513/514) or of a
    // CRW file (record 0x2007), and the raw and CRW flags.
    bool Read(const std::string& path);

    // The file's embedded thumbnail decoded at full size by the imaging
    // library (from a temporary file that is removed again), or null. The
    // caller owns (deletes) it.
    CkrImage* LoadThumbnail(const std::string& path);

    // The bytes of the file's embedded thumbnail (a JPEG picture): the one
    // held from Read when the path is the one last read (it is read first
    // when it is not), else a search of the file that also looks at the
    // Olympus and Minolta maker notes. False when there is none.
    bool GetThumbnailBytes(const std::string& path, std::vector<unsigned char>& bytes);
    // The search alone, on the file as it is now.
    static bool FindThumbnail(const std::string& path, std::vector<unsigned char>& bytes);

    // Empties the directories, the thumbnail, the path and the flags.
    void Reset();

    // --- Changing and writing (the download handler's rotated and resized
    // copies):
    //
    //     CExifFile exif;
    //     exif.Read(copy);              // false for a JPEG without EXIF: still writable
    //     exif.UpdateThumbnail(false);  // only when the file had a thumbnail
    //     exif.SetOrientation(1);
    //     if (!exif.Save()) ...         // the file is as it was
    //
    // Read keeps the path of a file it could open even when the file holds
    // no TIFF structure, so that a JPEG without EXIF data gets a new block.

    // SetNumber(IFD0, 274 Orientation, 2 bytes, value).
    bool SetOrientation(int value);
    // When a thumbnail is held or `force` is set: the picture at
    // `picture_path` (the file's own path when empty) is loaded at full size
    // and the thumbnail rebuilt from it (BuildThumbnail). False when nothing
    // was rebuilt (no thumbnail held, or the picture does not load).
    bool UpdateThumbnail(bool force, const std::string& picture_path = std::string());
    // Replaces the embedded thumbnail with the picture fitted into 160 x 160
    // (aspect kept), as an 8-bit colour JPEG of quality 75, and IFD1 with
    // 259 Compression = 6, 256 ImageWidth = the picture's width, 513
    // JPEGInterchangeFormat (placed when writing) and 514 its length. The
    // picture is not changed. IFD1 and the old thumbnail are dropped first,
    // so on false the file has none.
    bool BuildThumbnail(const CkrImage* picture);
    // Writes the picture `source` (the file's own path when empty) with this
    // object's EXIF data to `destination`: a JPEG gets a new EXIF block, a
    // TIFF new directories with its image strips copied (see exif_writer.h).
    // The destination is replaced only when the new file is complete and
    // reads back with the source's width and height; on false it is as it
    // was (missing, or the old file).
    bool Write(const std::string& destination, const std::string& source = std::string());
    // Rewrites the file last read (Write over its own path). The file keeps
    // its owner, permission bits and access and modification times. False
    // (the file untouched) when no file was read or writing fails.
    bool Save();

    const std::string& GetPath() const { return path_; }
    // A camera raw file: not a JPEG or TIFF picture, or a ".dng" file.
    bool IsRaw() const { return raw_; }
    bool IsCrw() const { return crw_; }
    const std::vector<unsigned char>& GetThumbnail() const { return thumbnail_; }
    // The JPEG picture inside a CRW file (absolute offset and length), 0 when none.
    uint64_t GetCrwJpegOffset() const { return crw_jpeg_offset_; }
    uint64_t GetCrwJpegLength() const { return crw_jpeg_length_; }

protected:
    std::vector<unsigned char> thumbnail_;
    std::string path_;
    bool raw_ = false;
    bool crw_ = false;
    uint64_t crw_jpeg_offset_ = 0;
    uint64_t crw_jpeg_length_ = 0;

private:
    // Whether the imaging library reads the picture's header as a JPEG or a TIFF picture.
    static bool reads_as_jpeg_or_tiff(const std::string& path);
};
