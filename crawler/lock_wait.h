#pragma once
// How a background thread of the library (the media crawler, the video
// rescanner) waits for the lock on the media database: a step of its work
// is tried, and while a lock refuses it, tried again every retry_interval
// until it is done, it fails otherwise, or the thread is asked to stop.
// The thread holds nothing that another thread needs meanwhile.
//
//   lock_wait wait(db, [this](int ms) { return relax(ms) || get_signaled(); },
//                  "The video rescan waits for the lock on the media database",
//                  "The video rescan goes on");
//   if (!wait.run([&] { return db.write(...) ? lock_wait::done : ...; }, true)) return;
//
// Each try forgets the connection's refusal first. A step refused for
// another program's lock keeps that program's hold known
// (library/another_programs_lock.h: each try reports it before the last
// report expires, so that the server's requests are refused at once while
// the thread waits); a lock of the server's own connections is waited for
// without a word. The first wait of the object says its `waits` line in the
// log (info), and the try that succeeds after it its `goes_on` line (when
// given); neither again until it waits again. A step that is done while the
// kernel says the file is free ends the hold it met (another_programs_lock::
// let_go: one line in the log when the hold was said).
//
// With until_free, a step is not even tried while another program holds a
// lock on the file that keeps this process's writes out (it would only meet
// that lock, or do work whose writes would), and a step that is done
// beside such a lock counts as locked: the thread waits until the kernel
// says the file is free. Without it, the step decides alone (a crawl may
// read beside another program's open write transaction).
#include <chrono>
#include <functional>
#include <string>

#include "library/media_database.h"

class lock_wait {
public:
    enum outcome {
        done,    // the step did its work
        locked,  // a lock refused it (the connection's lock_refused(), or a schema that waits for a lock)
        failed,  // it failed otherwise (logged by the step)
    };
    static constexpr std::chrono::seconds retry_interval{2};

    // pause(ms): waits up to ms on the thread; true when the thread is asked
    // to stop.
    lock_wait(media_database& db, std::function<bool(int)> pause, std::string waits, std::string goes_on = "");

    // True when the step is done; false when it failed otherwise or the
    // thread was asked to stop.
    bool run(const std::function<outcome()>& step, bool until_free);
    // Whether a run of this object waited.
    bool waited() const { return waited_; }

private:
    media_database& db_;
    const std::function<bool(int)> pause_;
    const std::string waits_;
    const std::string goes_on_;
    bool waiting_ = false;  // said that it waits, not yet that it goes on
    bool waited_ = false;
};
