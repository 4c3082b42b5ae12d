#pragma once
// Writing a picture file with the EXIF data of a CExifFile (the engine of
// CExifFile::Write and CExifFile::Save).
//
// What is written:
//   - A JPEG gets one APP1 "Exif" block in place of the segment that held
//     its old one; a JPEG without EXIF data gets it right after the
//     start-of-image marker, in place of a JFIF APP0 segment standing there
//     (any other first segment is kept: it may be a table the picture needs).
//     The rest of the file is copied unchanged.
//   - A TIFF file gets new directories: IFD0 takes the image-structure
//     entries of the source's own IFD0, and the image strips (of every page)
//     are copied behind the directories, aligned to 8 bytes.
//   - The block: TIFF header, IFD0 (the EXIF pointer 34665 as its last
//     entry), its values, the EXIF directory (40962/40963 set to the
//     picture's size, the interoperability directory kept whole), its
//     values, the maker note (stored bytes for an unread or Nikon type-3
//     maker note, else rebuilt around its directory), the GPS directory,
//     IFD1 with the embedded thumbnail, the further directories. Values
//     start on even offsets.
//   - Maker-note values that would end beyond offset 65535 are appended
//     after the end of the finished file and reached by their offsets.
//
// Pointers that are followed and relocated: 34665 (EXIF), 34853 (GPS: its
// directory is read again from the file the data came from), 40965
// (interoperability), 37500 (maker note), 513/514 (the held thumbnail) and
// 273/279 (strips, in any directory). A directory holding another pointer
// that cannot be moved (tiles 324, sub-directories 330, 513 outside IFD1,
// EXIF or GPS pointers in a further directory) is refused: writing it would
// leave offsets pointing at the wrong bytes.
//
// Safety: every offset and size taken from a file is checked against the
// file before use; a JPEG block that does not fit one APP1 segment (65535
// bytes) is refused before anything is written; a TIFF whose offsets would
// pass 4 GiB is refused. The new file is written to a temporary file in the
// destination's own folder (created exclusively), flushed, checked (its
// header must read with the source's format, width and height) and only
// then renamed over the destination. Nothing is removed first; on any
// failure the temporary file is removed and the destination is as it was.
// A symbolic link as destination keeps pointing where it did: the file it
// names is replaced.
#include <string>

class CExifFile;

// Writes `source` with the EXIF data of `exif` to `destination` (see
// above). With keep_attributes the new file gets the replaced file's owner
// (when allowed), permission bits and access and modification times;
// otherwise an existing destination's permission bits are kept and a new
// one gets 0666 less the umask. The object's data may be completed on the
// way (34665, 40962/40963, a TIFF's image-structure entries), as the file
// needs them. True when the destination was replaced.
bool write_exif_file(CExifFile& exif, const std::string& destination, const std::string& source, bool keep_attributes);
