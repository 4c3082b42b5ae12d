/*
 * Watches chain per thread through outer_, linked at construction and unlinked at destruction;
 * record marks them outwards from the innermost.
 */
#include "library/lock_refusal_watch.h"

namespace {

// The innermost watch alive on this thread.
thread_local lock_refusal_watch* innermost = nullptr;

}  // namespace

lock_refusal_watch::lock_refusal_watch(passing p) : outer_(innermost), passing_(p) { innermost = this; }

lock_refusal_watch::~lock_refusal_watch() { innermost = outer_; }

void lock_refusal_watch::record() {
    for (lock_refusal_watch* w = innermost; w != nullptr; w = w->outer_) {
        w->met_ = true;
        // A keeping watch ends the walk.
        if (w->passing_ == keeps) return;
    }
}
