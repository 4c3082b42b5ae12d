/*
 * Forwards each stream call of the raw library to the matching stdio call on the caller's FILE*,
 * measuring the size once at construction.
 */
#include "imaging/raw_stdio_datastream.h"

#include <sys/types.h>

#include "imaging/imaging_io.h"

raw_stdio_datastream::raw_stdio_datastream(FILE* f) : f_(f), size_(f != nullptr ? imaging::stream_size(f) : -1) {}

// The stream is usable only when there is a FILE* and its size was known at construction.
int raw_stdio_datastream::valid() { return f_ != nullptr && size_ >= 0 ? 1 : 0; }

int raw_stdio_datastream::read(void* buffer, size_t size, size_t count) {
    // Returns the number of whole items read, as fread does.
    return int(std::fread(buffer, size, count, f_));
}

// fseeko with off_t carries 64-bit offsets; it returns 0 on success.
int raw_stdio_datastream::seek(INT64 offset, int whence) { return ::fseeko(f_, off_t(offset), whence); }

INT64 raw_stdio_datastream::tell() { return INT64(::ftello(f_)); }

INT64 raw_stdio_datastream::size() { return size_; }

int raw_stdio_datastream::get_char() { return std::getc(f_); }

char* raw_stdio_datastream::gets(char* buffer, int size) { return std::fgets(buffer, size, f_); }

int raw_stdio_datastream::scanf_one(const char* format, void* value) {
    // The library passes one conversion with a pointer of the matching type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::fscanf(f_, format, value);
#pragma GCC diagnostic pop
}

int raw_stdio_datastream::eof() { return std::feof(f_); }

// Identification never decodes pixels, so no JPEG 2000 stream is needed.
void* raw_stdio_datastream::make_jas_stream() { return nullptr; }
