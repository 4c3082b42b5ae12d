/*
 * Returns the stored key, then advances it; 0 never recurs once passed.
 */
#include "upnp/subscriber.h"

uint32_t subscriber::next_event_key() {
    const uint32_t key = next_key;
    next_key = next_key == UINT32_MAX ? 1 : next_key + 1;
    return key;
}
