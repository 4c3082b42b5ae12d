#pragma once
// One entry of a TIFF/EXIF directory, as read from the file.
#include <cstdint>
#include <vector>

// Directory numbers of ExifEntry::directory and CExifData::FindEntry.
enum exif_directory : int {
    EXIF_IFD0 = 0,     // the main directory
    EXIF_EXIF = 1,     // the EXIF directory (pointer tag 34665 in IFD0)
    EXIF_IFD1 = 2,     // the thumbnail directory
    EXIF_MAKER = 3,    // the directory inside the camera maker's note
    EXIF_FURTHER = 4,  // further directories of the chain (pages of a TIFF file)
};

// TIFF field types 1 to 12.
enum exif_type : int {
    EXIF_BYTE = 1,
    EXIF_ASCII = 2,
    EXIF_SHORT = 3,
    EXIF_LONG = 4,
    EXIF_RATIONAL = 5,
    EXIF_SBYTE = 6,
    EXIF_UNDEFINED = 7,
    EXIF_SSHORT = 8,
    EXIF_SLONG = 9,
    EXIF_SRATIONAL = 10,
    EXIF_FLOAT = 11,
    EXIF_DOUBLE = 12,
};

struct ExifEntry {
    int tag = 0;         // TIFF/EXIF tag number
    int type = 0;        // TIFF field type (types outside 1..12 are kept as read)
    int directory = 0;   // exif_directory
    uint32_t count = 0;  // number of values
    // The values exactly as stored, in the byte order of their directory.
    // When they fit in 4 bytes (and for types of unknown size) this is the
    // 4-byte value field itself, padding included.
    std::vector<unsigned char> data;
};
