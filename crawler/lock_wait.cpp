/*
 * Runs a step in a loop against the media database. Each pass clears the connection's remembered
 * refusal and then either skips the step (with until_free, while another program holds the file)
 * or lets the step decide. A refusal reports the hold to another_programs_lock and pauses for
 * retry_interval before the next pass.
 */
#include "crawler/lock_wait.h"

#include <utility>

#include "library/another_programs_lock.h"
#include "runtime/logger.h"

// Each try reports a hold again before the last report expires (a try of
// the crawler waits a moment for the lock at most: open_lock_wait_ms).
static_assert(std::chrono::milliseconds(lock_wait::retry_interval).count() + media_database::open_lock_wait_ms <
                  another_programs_lock::known_ms,
              "the tries keep a known hold known");

lock_wait::lock_wait(media_database& db, std::function<bool(int)> pause, std::string waits, std::string goes_on)
    : db_(db), pause_(std::move(pause)), waits_(std::move(waits)), goes_on_(std::move(goes_on)) {}

bool lock_wait::run(const std::function<outcome()>& step, bool until_free) {
    CppSQLite3DB& connection = db_.connection();
    const std::string file = db_.path();
    for (;;) {
        connection.forget_refusal();
        const bool held = until_free && another_programs_lock::holds(file);
        const outcome result = held ? locked : step();
        if (result == failed) return false;
        // Asked after the step, so a refusal the step just met counts; a skipped step always
        // counts as another program's lock.
        const bool another_program = held || db_.locked_by_another_program();
        if (result == done && !(until_free && another_program)) {
            if (!another_program) another_programs_lock::let_go(file);
            if (waiting_ && !goes_on_.empty()) LOG_INFO << goes_on_;
            waiting_ = false;
            return true;
        }
        if (another_program) another_programs_lock::met(file);
        if (!waiting_) LOG_INFO << waits_;
        waiting_ = waited_ = true;
        // A stop request during the pause ends the run with false, just like a failed step.
        if (pause_(static_cast<int>(std::chrono::milliseconds(retry_interval).count()))) return false;
    }
}
