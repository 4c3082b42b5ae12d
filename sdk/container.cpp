/*
 * Thumbnail byte storage of a container row.
 */
#include "sdk/container.h"

void container::set_data(const void* bytes, std::size_t size) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    // Swapping with a fresh vector also frees the old capacity. A null pointer stores no bytes,
    // whatever the size says.
    std::vector<unsigned char>(b, b + (b ? size : 0)).swap(data);
}
