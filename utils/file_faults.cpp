/*
 * Lets tests make chosen file calls fail with a chosen errno. A file_fault object claims one of
 * eight slots for its life, and file_fault_now, which code calls before each real file call,
 * returns the error of the first matching slot in index order. The atomic count of armed slots
 * lets file_fault_now return 0 after a single load when no fault is set.
 */
#include "utils/file_faults.h"

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace {

struct fault {
    bool used = false;
    file_call call = file_call::renameat2;
    int error = 0;
    // How many matching calls pass before failures start.
    int skip = 0;
    // Failures left; a negative value means failing without limit.
    int times = -1;
    int failed = 0;
};

std::atomic<int> armed{0};
std::mutex faults_lock;
std::array<fault, 8> faults;

}  // namespace

int file_fault_now(file_call call) {
    if (armed.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard<std::mutex> hold(faults_lock);
    for (fault& f : faults) {
        if (!f.used || f.call != call) continue;
        // A skipped call uses up one skip, and the scan goes on, so a later slot for the same call
        // may still fail it.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        // An exhausted slot stays claimed, but calls fall through to later slots.
        if (f.times == 0) continue;
        if (f.times > 0) --f.times;
        ++f.failed;
        return f.error;
    }
    return 0;
}

file_fault::file_fault(file_call call, int error, int skip, int times) : slot_(-1) {
    std::lock_guard<std::mutex> hold(faults_lock);
    for (std::size_t i = 0; i < faults.size(); ++i) {
        if (faults[i].used) continue;
        faults[i] = fault{true, call, error, skip, times, 0};
        slot_ = static_cast<int>(i);
        armed.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The destructor does not run when the constructor throws, so slot_ -1 is never used.
    throw std::logic_error("too many file faults at once");
}

file_fault::~file_fault() {
    std::lock_guard<std::mutex> hold(faults_lock);
    // Frees the slot for reuse; its failed count is lost with it.
    faults[static_cast<std::size_t>(slot_)].used = false;
    armed.fetch_sub(1, std::memory_order_relaxed);
}

int file_fault::failed() const {
    std::lock_guard<std::mutex> hold(faults_lock);
    return faults[static_cast<std::size_t>(slot_)].failed;
}
