#include "runtime/thread.h"

#include <cxxabi.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "runtime/exception.h"
#include "runtime/fatal.h"
#include "runtime/log_hook.h"
#include "runtime/parked_threads.h"

namespace pt {

namespace {

// Lives on the stack of start(): the new thread reports its id through it
// and never touches it afterwards.
struct start_handshake {
    thread* self;
    std::size_t stack_size;
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
};

void log_escaped(int tid, const char* where, const char* what) {
    char text[1024];
    std::snprintf(text, sizeof text, "Unhandled exception in thread %d (%s): %s", tid, where, what);
    log_through_hook(log_hook_error, text, false);
}

// Runs fn; whatever escapes it is logged and swallowed (a forced unwind of
// thread cancellation goes on).
template <typename Fn>
void run_guarded(int tid, const char* where, Fn fn) {
    try {
        fn();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (pt::exception* e) {
        if (e != nullptr) {
            log_escaped(tid, where, e->get_message().c_str());
            delete e;
        } else {
            log_escaped(tid, where, "null pt::exception");
        }
    } catch (const std::exception& e) {
        log_escaped(tid, where, e.what());
    } catch (...) {
        log_escaped(tid, where, "unknown exception");
    }
}

}  // namespace

namespace {
// How many times set_lowest_priority() ran, in any thread.
std::atomic<unsigned> priority_changes{0};
}  // namespace

// Not cached in a thread_local: a forked child would inherit a stale value.
int current_thread_id() { return static_cast<int>(::gettid()); }

void* thread_entry(void* arg) {
    auto* hs = static_cast<start_handshake*>(arg);
    thread* t = hs->self;
    const std::size_t stack_size = hs->stack_size;
    const int tid = current_thread_id();
    t->id_.store(tid, std::memory_order_release);
    {
        std::lock_guard<std::mutex> guard(hs->m);
        hs->ready = true;
        hs->cv.notify_one();
    }
    // hs is gone from here on.

    // What a body may change and the next body must not inherit.
    errno = 0;
    const int nice_at_start = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    const bool nice_known = errno == 0;
    sigset_t mask_at_start;
    const bool mask_known = pthread_sigmask(SIG_SETMASK, nullptr, &mask_at_start) == 0;

    for (;;) {
        const bool autofree = t->autofree_;
        const unsigned priority_changes_before = priority_changes.load(std::memory_order_acquire);
        run_guarded(tid, "execute", [t] { t->execute(); });
        run_guarded(tid, "cleanup", [t] { t->cleanup(); });
        t->finished_.exchange(1);
        if (!autofree) return nullptr;
        delete t;  // its destructor finds the thread detached
        // Parked for the next autofree thread, as the thread was created.
        if (!nice_known || !mask_known) return nullptr;
        // Only set_lowest_priority() changes a priority here: the priority
        // is read back only when it ran somewhere meanwhile.
        if (priority_changes.load(std::memory_order_acquire) != priority_changes_before) {
            errno = 0;
            const int nice_now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
            if (errno != 0) return nullptr;
            if (nice_now != nice_at_start && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_at_start) != 0) {
                return nullptr;
            }
        }
        pthread_sigmask(SIG_SETMASK, &mask_at_start, nullptr);
        t = parked_threads::instance().park(stack_size, tid);
        if (t == nullptr) return nullptr;
    }
}

thread::thread(bool autofree) : autofree_(autofree) {}

thread::~thread() {
    if (freed_.exchange(1) == 0 && has_handle_) {
        // Only a non-autofree thread has a handle (an autofree one is
        // detached). Its owner skipped waitfor(): stop and join it rather
        // than free the object under a running body.
        if (pthread_equal(pthread_self(), handle_)) {
            pthread_detach(handle_);
        } else {
            signal();
            pthread_join(handle_, nullptr);
        }
        has_handle_ = false;
    }
}

void thread::cleanup() {}

void thread::start() {
    if (running_.exchange(1) != 0) return;

    const std::size_t min_stack = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    const std::size_t stack_size = stack_size_ < min_stack ? min_stack : stack_size_;
    // An autofree thread runs on a parked system thread when one waits; its
    // id is set before the body can run.
    if (autofree_ && parked_threads::instance().hand_over(this, stack_size)) return;

    start_handshake hs;
    hs.self = this;
    hs.stack_size = stack_size;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) fatal(0xC0028, "CreateThread() failed");
    pthread_attr_setstacksize(&attr, stack_size);
    if (autofree_) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Read before the thread exists: an autofree thread may be gone as soon
    // as it runs.
    const bool keep_handle = !autofree_;
    pthread_t h;
    int rc = pthread_create(&h, &attr, &thread_entry, &hs);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(0xC0028, "CreateThread() failed");
    if (keep_handle) {
        handle_ = h;
        has_handle_ = true;
    }
    std::unique_lock<std::mutex> guard(hs.m);
    hs.cv.wait(guard, [&hs] { return hs.ready; });
}

void thread::signal() {
    if (signaled_.exchange(1) == 0) relaxsem_.post();
}

bool thread::relax(int msecs) { return relaxsem_.wait(msecs); }

void thread::waitfor() {
    if (running_.load() == 0) return;  // never started: nothing to join
    if (freed_.exchange(1) != 0) return;
    if (get_id() == current_thread_id()) fatal(0xC002F, "Can not waitfor() on myself");
    if (autofree_) fatal(0xC0030, "Can not waitfor() on an autofree thread");
    if (has_handle_) {
        pthread_join(handle_, nullptr);
        has_handle_ = false;
        handle_ = pthread_t{};
    }
}

void set_thread_name(const char* name, int tid) {
    if (name == nullptr) return;
    char shortname[16];
    std::snprintf(shortname, sizeof shortname, "%.15s", name);
    if (tid == -1 || tid == current_thread_id()) {
        // A parked thread runs the same kind of body again and again: the
        // name is only set when it changes. (A name set from another thread
        // through its tid is not seen here; nothing does that to a thread
        // that names itself.)
        thread_local char current_name[16] = "";
        if (std::strcmp(current_name, shortname) == 0) return;
        if (pthread_setname_np(pthread_self(), shortname) == 0) std::memcpy(current_name, shortname, sizeof shortname);
        return;
    }
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/comm";
    if (FILE* f = std::fopen(path.c_str(), "we")) {
        std::fputs(shortname, f);
        std::fclose(f);
    }
}

bool set_lowest_priority(int tid) {
    id_t who = static_cast<id_t>(tid == -1 ? current_thread_id() : tid);
    // Counted before the change: a thread that parks after it reads it back.
    priority_changes.fetch_add(1, std::memory_order_acq_rel);
    return ::setpriority(PRIO_PROCESS, who, 19) == 0;
}

}  // namespace pt
