#pragma once
// raw_stdio_datastream: an open FILE* as the input of the raw decoding
// library, so that it reads files opened the way every loader opens them
// (regular files only, never blocking on a special file) and bytes in memory
// alike. The stream stays the caller's: it is neither rewound nor closed here.
#include <cstdio>

#include <libraw/libraw.h>

class raw_stdio_datastream : public LibRaw_abstract_datastream {
public:
    explicit raw_stdio_datastream(FILE* f);

    int valid() override;
    int read(void* buffer, size_t size, size_t count) override;
    int seek(INT64 offset, int whence) override;
    INT64 tell() override;
    INT64 size() override;
    int get_char() override;
    char* gets(char* buffer, int size) override;
    int scanf_one(const char* format, void* value) override;
    int eof() override;
    void* make_jas_stream() override;

private:
    FILE* f_;
    INT64 size_;
};
