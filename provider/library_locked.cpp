/*
 * Builds the 503 refusal for a locked library, with a retry hint and a reason tag.
 */
#include "provider/library_locked.h"

http_exception library_locked_refusal() {
    http_exception e(503,
                     "The media library is locked by another program; it is served again as soon as that program "
                     "lets go of it");
    e.add_header("Retry-After", "5").reason("library_locked");
    return e;
}
