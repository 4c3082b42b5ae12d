/*
 * Scans the generated table up to its null-data sentinel. The first entry with matching id,
 * case-insensitive type and nonzero size wins, and each output is written only when its pointer is
 * given.
 */
#include "imaging/image_resources.h"

#include <strings.h>

bool find_resource(int id, const std::string& type, const unsigned char** data, std::size_t* size) {
    for (const imaging::embedded_resource* r = imaging::kr_embedded_resources; r->data != nullptr; ++r) {
        if (r->id == id && ::strcasecmp(r->type, type.c_str()) == 0 && r->size > 0) {
            if (data != nullptr) *data = r->data;
            if (size != nullptr) *size = r->size;
            return true;
        }
    }
    return false;
}
