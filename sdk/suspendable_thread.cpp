/*
 * Implements the hold-and-gate handshake. hold and release flip the suspended flag and the gate
 * under the state lock, while the worker's check point runs on_suspend and then waits for the gate
 * to open.
 */
#include "sdk/suspendable_thread.h"

#include <chrono>

#include "runtime/scopelock.h"

suspendable_thread::suspendable_thread(bool autofree) : pt::thread(autofree) {}

suspendable_thread::~suspendable_thread() = default;

void suspendable_thread::wait_if_suspended(void* context) {
    {
        pt::scopelock lock(state_lock_);
        // on_suspend runs inside the state lock, so a concurrent release cannot clear the flag
        // between this check and the callback.
        if (!suspended_) return;
        on_suspend(context);
    }
    std::unique_lock<std::mutex> gate(gate_lock_);
    while (gate_closed_ && !get_signaled()) gate_cv_.wait_for(gate, std::chrono::milliseconds(100));
}

bool suspendable_thread::hold() {
    pt::scopelock lock(state_lock_);
    if (suspended_) return false;
    suspended_ = true;
    std::lock_guard<std::mutex> gate(gate_lock_);
    gate_closed_ = true;
    return true;
}

bool suspendable_thread::release() {
    pt::scopelock lock(state_lock_);
    if (!suspended_) return false;
    suspended_ = false;
    {
        std::lock_guard<std::mutex> gate(gate_lock_);
        gate_closed_ = false;
    }
    gate_cv_.notify_all();
    return true;
}

bool suspendable_thread::is_suspended() {
    pt::scopelock lock(state_lock_);
    return suspended_;
}
