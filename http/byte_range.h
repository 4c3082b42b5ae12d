#pragma once
// byte_range: the "Range" request header of a download, read as RFC 9110
// says for a resource of a known size.
//
//   "bytes=a-b"   bytes a to min(b, size - 1)
//   "bytes=a-"    bytes a to the end
//   "bytes=-n"    the last n bytes (the whole resource when n >= size)
//   the unit "bytes" in any case ("Bytes=0-9" counts), spaces around the
//   numbers allowed.
//
// Results:
//   none           no usable range: no header, another unit, several ranges
//                  ("bytes=0-10,20-30"), a malformed text, or b < a. The
//                  whole resource is sent with 200 (a server may always
//                  ignore a Range it does not serve).
//   satisfiable    first..last, both inside the resource: 206 with
//                  "Content-Range: bytes first-last/size".
//   unsatisfiable  a first byte at or past the end (also every range of an
//                  empty resource) or "bytes=-0": 416 with
//                  "Content-Range: bytes */size".
// Numbers too large for 64 bits count as "past any end".
#include <cstdint>
#include <string>

struct byte_range {
    enum kind_t { none, satisfiable, unsatisfiable };

    kind_t kind = none;
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive

    uint64_t length() const { return kind == satisfiable ? last - first + 1 : 0; }
    // "bytes first-last/size" or "bytes */size"; "" for none.
    std::string content_range(uint64_t size) const;

    static byte_range parse(const std::string& header, uint64_t size);
};
