/*
 * Puts a zip_writer behind a C-style handle interface: zip_create builds a writer aimed at an int
 * handle, a file path or a memory buffer, zip_add appends entries from one of four source kinds,
 * zip_get_memory asks the writer for its memory and size, and zip_close finishes the writer and
 * frees the handle. Every entry point passes its result through keep, which stores it per thread,
 * so zip_format_message can describe the calling thread's most recent result. A handle whose kind
 * is not the writer kind is refused with zip_err_mixed.
 */
#include "utils/zip_archive.h"

#include <cstring>
#include <string>

namespace {

// One per thread: HTTP workers may build archives at the same time.
thread_local zip_result last_result = zip_ok;

// Records the result for zip_format_message and returns it unchanged, so each return can be
// wrapped in one call.
zip_result keep(zip_result rc) {
    last_result = rc;
    return rc;
}

// Fixed texts per result code; any value outside the enumerators gets the generic text.
const char* message_of(zip_result code) {
    switch (code) {
        case zip_ok:
            return "Success";
        case zip_err_duplicate:
            return "Culdn't duplicate handle";
        case zip_err_create:
            return "Couldn't create/open file";
        case zip_err_memory:
            return "Failed to allocate memory";
        case zip_err_write:
            return "Error writing to file";
        case zip_err_not_found:
            return "File not found in the zipfile";
        case zip_err_more:
            return "Still more data to unzip";
        case zip_err_corrupt:
            return "Zipfile is corrupt or not a zipfile";
        case zip_err_read:
            return "Error reading file";
        case zip_err_arguments:
            return "Caller: faulty arguments";
        case zip_err_not_memory:
            return "Caller: can only get memory of a memory zipfile";
        case zip_err_memory_size:
            return "Caller: not enough space allocated for memory zipfile";
        case zip_err_previous:
            return "Caller: there was a previous error";
        case zip_err_ended:
            return "Caller: additions to the zip have already been ended";
        case zip_err_size:
            return "Zip-bug: the anticipated size turned out wrong";
        case zip_err_partial:
            return "Caller: the file had already been partially unzipped";
        case zip_err_mixed:
            return "Caller: mixing creation and opening of zip";
        case zip_err_not_initialised:
            return "Zip-bug: internal initialisation not completed";
        case zip_err_seek:
            return "Zip-bug: trying to seek the unseekable";
        case zip_err_mind:
            return "Zip-bug: tried to change mind, but not allowed";
        case zip_err_flation:
            return "Zip-bug: an internal error during flation";
        default:
            return "unknown zip result code";
    }
}

}  // namespace

zip_handle* zip_create(const void* target, std::uint64_t size, int kind) {
    auto writer = std::make_unique<zip_writer>();
    zip_result rc;
    switch (kind) {
        case zip_target_handle:
            // The int handle and the path are dereferenced, so a null target is refused here; a
            // memory target goes to the writer with its size unchecked.
            rc = target != nullptr ? writer->create_handle(*static_cast<const int*>(target)) : zip_err_arguments;
            break;
        case zip_target_file:
            rc = target != nullptr ? writer->create_file(static_cast<const char*>(target)) : zip_err_arguments;
            break;
        case zip_target_memory:
            rc = writer->create_memory(const_cast<void*>(target), size);
            break;
        default:
            rc = zip_err_arguments;
            break;
    }
    // On failure the unique_ptr frees the writer and the caller gets null, with the reason kept
    // for zip_format_message.
    if (keep(rc) != zip_ok) return nullptr;
    auto* handle = new zip_handle;
    handle->writer = std::move(writer);
    return handle;
}

zip_result zip_add(zip_handle* handle, const char* name, const void* source, std::uint64_t length, int kind) {
    if (handle == nullptr || !handle->writer) return keep(zip_err_arguments);
    if (handle->kind != zip_handle_writer) return keep(zip_err_mixed);
    zip_writer& w = *handle->writer;
    // A null name becomes an empty entry name.
    const std::string entry = name != nullptr ? name : "";
    switch (kind) {
        case zip_source_handle:
            if (source == nullptr) return keep(zip_err_arguments);
            // Only handle and memory sources use the length; files and folders ignore it.
            return keep(w.add_handle(entry, *static_cast<const int*>(source), length));
        case zip_source_file:
            if (source == nullptr) return keep(zip_err_arguments);
            return keep(w.add_file(entry, static_cast<const char*>(source)));
        case zip_source_memory:
            return keep(w.add_memory(entry, source, length));
        case zip_source_folder:
            return keep(w.add_folder(entry));
        default:
            return keep(zip_err_arguments);
    }
}

zip_result zip_get_memory(zip_handle* handle, void** address, std::uint64_t* size) {
    if (handle == nullptr || !handle->writer) {
        // The outputs are cleared on a bad handle so the caller never reads stale values.
        if (address != nullptr) *address = nullptr;
        if (size != nullptr) *size = 0;
        return keep(zip_err_arguments);
    }
    if (handle->kind != zip_handle_writer) return keep(zip_err_mixed);
    return keep(handle->writer->get_memory(address, size));
}

zip_result zip_close(zip_handle* handle) {
    if (handle == nullptr || !handle->writer) return keep(zip_err_arguments);
    if (handle->kind != zip_handle_writer) return keep(zip_err_mixed);
    const zip_result rc = handle->writer->close();
    // The handle is deleted whatever close returned, so it must not be used after this call.
    delete handle;
    return keep(rc);
}

std::size_t zip_format_message(zip_result code, char* buffer, std::size_t size) {
    // A code of 1 is replaced by the result last kept on this thread.
    const char* text = message_of(code == 1 ? last_result : code);
    const std::size_t length = std::strlen(text);
    if (buffer != nullptr && size > 0) {
        // Copies at most size - 1 characters and always terminates: "Success" into 5 bytes gives
        // "Succ" and still returns 7, so a caller can detect truncation or pass a null buffer to
        // learn the length.
        const std::size_t n = length < size - 1 ? length : size - 1;
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return length;
}
