/*
 * Fills a buffer from getrandom, repeating the call until every requested byte has been written.
 */
#include "platform/secure_random.h"

#include <errno.h>
#include <sys/random.h>

#include "runtime/fatal.h"

namespace platform {

void secure_random_bytes(void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            pt::fatal(1, "getrandom failed");
        }
        // A short read moves past the bytes already written, so the next call asks only for the
        // rest.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace platform
