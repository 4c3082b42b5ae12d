#pragma once
// Counting semaphore with a timed wait.
//
// Time-outs run on the steady (monotonic) clock, so a change of the wall
// clock neither stretches nor shortens a wait. The count never exceeds
// 65535: a post beyond it, like an initial count outside 0..65535, is fatal
// 0xC0029 "Timed semaphore failed".
#include <condition_variable>
#include <mutex>

#include "runtime/noncopyable.h"
#include "runtime/unknown.h"

namespace pt {

class timedsem : public unknown, private noncopyable {
public:
    static constexpr int max_count = 65535;

    explicit timedsem(int initvalue = 0);
    ~timedsem() override;

    // Takes one unit. msecs < 0 waits without limit, 0 only polls. True when
    // a unit was taken, false when the time ran out.
    bool wait(int msecs = -1);
    // Releases one unit.
    void post();

private:
    std::mutex lock_;
    std::condition_variable cv_;
    int count_;
};

}  // namespace pt
