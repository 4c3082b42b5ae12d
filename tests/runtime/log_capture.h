/*
 * While an instance lives, a static hook set through pt::set_log_hook appends each level, text and
 * forced flag to one process-wide vector under a mutex, and lines() returns a copy. The destructor
 * removes the hook but keeps the vector, so lines from earlier captures stay.
 */
#pragma once
// Captures the lines that the runtime sends to its log hook while alive.
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log_hook.h"

namespace kr_test {

struct captured_line {
    int level;
    std::string text;
    bool forced;
};

class log_capture {
public:
    log_capture() { pt::set_log_hook(&hook); }
    ~log_capture() { pt::set_log_hook(nullptr); }

    static std::vector<captured_line> lines() {
        std::lock_guard<std::mutex> guard(lock());
        return store();
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<captured_line>& store() {
        static std::vector<captured_line> v;
        return v;
    }
    static void hook(int level, const char* text, bool forced) {
        std::lock_guard<std::mutex> guard(lock());
        store().push_back({level, text, forced});
    }
};

}  // namespace kr_test
