/*
 * Holds the DIDL logging flag in one atomic; relaxed order is enough because the flag guards no
 * other data.
 */
#include "sdk/didl_logging.h"

#include <atomic>

namespace {

std::atomic<bool> g_didl_logging{false};

}  // namespace

bool didl_logging_enabled() { return g_didl_logging.load(std::memory_order_relaxed); }

void set_didl_logging(bool enabled) { g_didl_logging.store(enabled, std::memory_order_relaxed); }
