#pragma once
// Random bytes from the kernel's cryptographic generator (getrandom). Every
// identifier that grants something (access tokens, subscription ids, the
// device uuid) is made from these, never from a seeded pseudo-random source.
#include <cstddef>

namespace platform {

// Fills the buffer; blocks only until the kernel's pool is initialised once
// after boot. Aborts the process when the kernel refuses (there is no safe
// fallback for identifiers that must not be guessed).
void secure_random_bytes(void* buffer, std::size_t size);

}  // namespace platform
