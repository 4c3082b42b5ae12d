#pragma once
// What the ZIP archive writer keeps of one entry until it writes the central
// directory (see zip_writer.h for the record layouts).
#include <cstdint>
#include <string>

struct zip_entry {
    std::uint16_t version_made_by = 0x0B17;
    std::uint16_t version_needed = 20;
    std::uint16_t flags = 0;   // general purpose bits: 2/4 level, 8 data descriptor, 0x800 UTF-8 name
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::string name;  // "/" separated; a folder ends with "/"
    // Unix times of the "UT" extra field: modification, access, creation.
    std::uint32_t mtime = 0;
    std::uint32_t atime = 0;
    std::uint32_t ctime = 0;
    std::uint16_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;
    // Offset of the local header from the start of the output (the archive's
    // start offset included).
    std::uint64_t local_header_offset = 0;
    // The local header carries a ZIP64 extra field with 64-bit sizes (and its
    // 32-bit size fields hold 0xFFFFFFFF).
    bool zip64_local = false;
};
