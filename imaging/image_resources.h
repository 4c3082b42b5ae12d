#pragma once
// Pictures compiled into the program (what a Windows program keeps as
// resources). Each file imaging/resources/<id>.<TYPE> becomes one resource:
// the build turns it into a byte array of a generated source file
// (cmake/KrResources.cmake), so nothing is read from disk at run time.
// Resource 101 "PNG" is the photo-frame template of folder thumbnails.
#include <cstddef>
#include <string>

namespace imaging {

struct embedded_resource {
    int id;
    const char* type;  // upper case, e.g. "PNG"
    const unsigned char* data;
    std::size_t size;
};

// The resources of the program, ended by an entry with null data (generated).
extern const embedded_resource kr_embedded_resources[];

}  // namespace imaging

// Finds a resource by id and type (type compared without regard to case);
// false when there is none or it is empty.
bool find_resource(int id, const std::string& type, const unsigned char** data, std::size_t* size);
