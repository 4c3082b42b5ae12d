#include "runtime/log_hook.h"

#include <cxxabi.h>

#include <atomic>

namespace pt {

namespace {
std::atomic<log_hook_fn> g_hook{nullptr};
}

void set_log_hook(log_hook_fn hook) { g_hook.store(hook, std::memory_order_release); }

log_hook_fn get_log_hook() { return g_hook.load(std::memory_order_acquire); }

void log_through_hook(int level, const char* text, bool forced) {
    log_hook_fn hook = get_log_hook();
    if (hook == nullptr) return;
    try {
        hook(level, text != nullptr ? text : "", forced);
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must go on unwinding
    } catch (...) {
        // Logging never throws to its caller.
    }
}

}  // namespace pt
