#pragma once
// The C-style calls of the ZIP archive writer (see zip_writer.h for the
// archive it writes):
//
//   zip_handle* zip = zip_create(path.c_str(), 0, zip_target_file);
//   zip_add(zip, "song.mp3", file_path.c_str(), 0, zip_source_file);
//   zip_close(zip);
//
// Every call returns its result (or null) and also keeps it as the calling
// thread's last result, whose text zip_format_message(1, ...) gives. No call
// throws.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "utils/zip_writer.h"

// Targets of zip_create.
constexpr int zip_target_handle = 1;  // target points to an int: an open file descriptor (duplicated)
constexpr int zip_target_file = 2;    // target is a zero-terminated file name
constexpr int zip_target_memory = 3;  // target is a block of `size` bytes, or null for one the writer makes

// Sources of zip_add.
constexpr int zip_source_handle = 1;  // source points to an int: an open file descriptor (not closed)
constexpr int zip_source_file = 2;    // source is a zero-terminated file name
constexpr int zip_source_memory = 3;  // source is `length` bytes of memory
constexpr int zip_source_folder = 4;  // a folder entry; source is not used

// What the caller holds. Kind 2 is an archive writer.
constexpr int zip_handle_writer = 2;
struct zip_handle {
    int kind = zip_handle_writer;
    std::unique_ptr<zip_writer> writer;
};

// Starts an archive; null on failure (the code is the last result):
// zip_err_create, zip_err_duplicate, zip_err_memory_size (size 0 for memory),
// zip_err_memory, or zip_err_arguments for an unknown kind or a null target.
zip_handle* zip_create(const void* target, std::uint64_t size, int kind);

// Adds an entry named `name` ("\" becomes "/"). For a descriptor that is not
// a regular file, a non-zero length is the size it is expected to deliver.
// zip_err_arguments for a null handle, an unknown kind, an empty name or a
// missing memory source; zip_err_mixed for a handle of another kind;
// zip_err_ended after the archive ended; zip_err_previous after the output
// failed for good (a full memory block).
zip_result zip_add(zip_handle* handle, const char* name, const void* source, std::uint64_t length, int kind);

// Ends the archive (when not ended) and gives the memory block and the bytes
// of archive in it. A null handle clears both outputs.
zip_result zip_get_memory(zip_handle* handle, void** address, std::uint64_t* size);

// Ends the archive (when not ended), releases the output and frees the
// handle, whatever the result. The result is that of ending the archive.
zip_result zip_close(zip_handle* handle);

// The text of a result code (of the last result when code is 1). Copies at
// most size - 1 characters and a terminating zero when size is not 0, and
// returns the length of the whole text.
std::size_t zip_format_message(zip_result code, char* buffer, std::size_t size);
