#pragma once
// Writer of ZIP archives (PKWARE's APPNOTE format) into a file, an open file
// descriptor (a file or a pipe) or a memory block. Entries are files, open
// descriptors, memory blocks or folders; each is stored or deflated with our
// own compressor (deflate_compressor, level 8). The web interface sends
// selections of media files as ZIP downloads through it; the C-style calls
// in zip_archive.h are the usual way in.
//
// Records (little-endian):
// - local header "PK\3\4": version needed 20 (45 with ZIP64), flags, method,
//   DOS time and date, CRC-32, sizes, name, extra fields: "UT" (0x5455, 13
//   bytes: flags 7, modification, access and creation times) and, when the
//   entry may reach 4 GiB, a ZIP64 field (0x0001) with both sizes.
// - data (stored or raw DEFLATE).
// - on output that cannot seek, a data descriptor "PK\7\8" (CRC and sizes;
//   8-byte sizes with ZIP64); on output that can seek the local header is
//   rewritten instead and flag 8 dropped.
// - central directory headers "PK\1\2": version made by 0x0B17, extra "UT"
//   with the modification time and, when a size or the offset does not fit
//   in 32 bits, a ZIP64 field with those values.
// - when the entry count, the directory's size or its offset do not fit, a
//   ZIP64 end record "PK\6\6" and its locator "PK\6\7"; then the end record
//   "PK\5\6". A field never holds a wrapped value.
//
// Names: "\" becomes "/"; a folder name ends with "/". A name that is valid
// UTF-8 with non-ASCII characters sets flag 0x800 (names are UTF-8 here).
// Names of more than 65535 bytes are refused. Entries whose name ends, from
// its last ".", with .Z .zip .zoo .arc .lzh .arj .gz .tgz (any case) are
// stored, all others deflated; folders are stored without data.
//
// Times: the DOS time and date are local time, clamped to 1980..2107; the
// "UT" times are the real Unix times (clamped to 1970..2038). Files take
// their own times; memory blocks, pipes and folders take the current time.
//
// External attributes of a file: DOS bits read-only 0x01 (no owner write)
// and archive 0x20; Unix mode in the high 16 bits: 0x8000 | 0x100 (owner
// read) | 0x80 unless read-only | 0x40 when the owner may execute it. Memory
// blocks and pipes: 0x80000000; folders: 0x41C00010.
//
// A file target is written to a temporary file beside it and renamed over
// it when the archive is closed complete; an older file of that name stays
// untouched until then, and stays as it was when the archive fails.
//
// A writer belongs to one thread at a time.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utils/zip_entry.h"

using zip_result = std::uint32_t;

// Result codes (zip_format_message gives their texts).
constexpr zip_result zip_ok = 0;
constexpr zip_result zip_err_duplicate = 0x100;  // the target descriptor could not be duplicated
constexpr zip_result zip_err_create = 0x200;     // target or source file could not be created/opened
constexpr zip_result zip_err_memory = 0x300;     // no memory for the block
constexpr zip_result zip_err_write = 0x400;      // writing the archive failed
constexpr zip_result zip_err_not_found = 0x500;
constexpr zip_result zip_err_more = 0x600;
constexpr zip_result zip_err_corrupt = 0x700;
constexpr zip_result zip_err_read = 0x800;           // reading a source failed
constexpr zip_result zip_err_arguments = 0x10000;    // faulty arguments
constexpr zip_result zip_err_not_memory = 0x20000;   // zip_get_memory on an archive not in memory
constexpr zip_result zip_err_memory_size = 0x30000;  // the memory block is full
constexpr zip_result zip_err_previous = 0x40000;     // an earlier error of the output
constexpr zip_result zip_err_ended = 0x50000;        // the archive has ended
constexpr zip_result zip_err_size = 0x60000;
constexpr zip_result zip_err_partial = 0x70000;
constexpr zip_result zip_err_mixed = 0x80000;  // a handle of another kind
constexpr zip_result zip_err_not_initialised = 0x1000000;
constexpr zip_result zip_err_seek = 0x2000000;     // seeking an output that cannot seek
constexpr zip_result zip_err_mind = 0x4000000;     // a size the local header cannot hold any more
constexpr zip_result zip_err_flation = 0x5000000;  // the compressor failed

class zip_writer {
public:
    zip_writer();
    // Releases the output without ending the archive (a temporary file is
    // removed); close() is the normal end.
    ~zip_writer();
    zip_writer(const zip_writer&) = delete;
    zip_writer& operator=(const zip_writer&) = delete;

    // One of these starts the archive. A file is created (mode 0666 less the
    // umask) as a temporary file beside `path`. A descriptor is duplicated:
    // a regular file can seek and the archive starts at its current offset;
    // anything else (a pipe) cannot seek and starts at 0. A memory block of
    // `size` bytes is the caller's `block`, or one the writer maps when
    // `block` is null; it holds at most size - 1 bytes of archive.
    zip_result create_file(const std::string& path);
    zip_result create_handle(int fd);
    zip_result create_memory(void* block, std::uint64_t size);

    // Adds an entry. A file by name must be a regular file. A descriptor of
    // a regular file is read from its start (its offset is left alone);
    // other descriptors are read to their end, and a non-zero `length` is
    // the size they are expected to give. A source that cannot be opened
    // fails only its own entry; so does a read error of the source
    // (zip_err_read).
    zip_result add_file(const std::string& name, const std::string& path);
    zip_result add_handle(const std::string& name, int fd, std::uint64_t length);
    zip_result add_memory(const std::string& name, const void* data, std::uint64_t length);
    zip_result add_folder(const std::string& name);

    // Ends the archive when it has not ended, then gives the memory block and
    // the number of archive bytes in it; zip_err_not_memory (and a null
    // address) for an archive that is not in memory.
    zip_result get_memory(void** address, std::uint64_t* size);

    // Ends the archive when it has not ended and releases the output: a
    // memory block the writer mapped is unmapped, a descriptor closed, a
    // temporary file renamed over the target (or removed when the archive
    // failed). The result is that of ending the archive.
    zip_result close();

    bool ended() const { return ended_; }
    const std::vector<zip_entry>& entries() const { return entries_; }

private:
    enum class output_kind { none, file, handle, memory };
    struct source;

    zip_result begin();
    zip_result add(std::string name, source& src);
    zip_result end_archive();
    void release();

    bool write(const void* data, std::size_t n);
    bool write_at(std::uint64_t position, const void* data, std::size_t n);
    zip_result failure(zip_result otherwise) const { return error_ != zip_ok ? error_ : otherwise; }
    std::vector<std::uint8_t> local_header(const zip_entry& e) const;

    output_kind kind_ = output_kind::none;
    int fd_ = -1;
    std::uint8_t* memory_ = nullptr;
    std::uint64_t memory_size_ = 0;
    bool memory_mapped_ = false;  // mapped by the writer
    bool can_seek_ = false;
    std::uint64_t start_offset_ = 0;  // of the archive in the output
    std::uint64_t position_ = 0;      // bytes written, from the start offset
    zip_result error_ = zip_ok;       // sticky error of the output
    std::vector<zip_entry> entries_;
    bool ended_ = false;
    zip_result end_result_ = zip_ok;
    std::string target_path_;  // file target
    std::string temp_path_;    // the temporary file written in its place
};
