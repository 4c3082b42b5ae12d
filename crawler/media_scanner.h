#pragma once
// media_scanner: probes every stored video again and writes the stream
// properties back, so that a newer video probe reaches items whose files
// did not change (the crawler parses only new and changed files). The web
// interface's video rescan starts it.
//
//   auto scanner = std::make_unique<media_scanner>();
//   scanner->database().open(db_path, false, true);
//   scanner->start();
//   ...                                    // at shutdown, or before a second one:
//   scanner->signal(); scanner->waitfor();
//
// Only the probed columns are written (duration, picture size, codecs, bit
// rates, audio values, bits per pixel, frame rate, dynamic range), by an
// UPDATE of the row's id: a row deleted meanwhile (its file was removed and
// the crawler dropped it) stays deleted, and what changed meanwhile in other
// columns (a movie database id, a version raised by a new thumbnail, tags
// read again) stays as it is. A video whose probe finds nothing new (its
// file vanished, it cannot be read) is not written at all.
//
// Unlike the crawler it takes no part in pauses or transactions: each write
// is one statement on its own connection. It runs at the lowest priority
// and checks its stop signal between videos, so its owner can stop it
// (and must, before the process ends: it may be inside SQLite or the video
// probe). The owner starts at most one at a time (a second one would only
// rewrite the same rows).
//
// Another program's lock on the database (a person's sqlite3 shell in a
// transaction or in exclusive mode): the owner may open the connection
// without waiting for it (an open that stops at the lock, locked_out(),
// leaves the connection open) and start the scanner at once. The scanner
// reads its list, and writes each row, once the lock goes: while another
// program holds the file, or a step was refused for a lock, it waits and
// tries that step again as the crawler does (crawler/lock_wait.h, until
// the file is free), saying once that it waits and once that it goes on.
// A stop ends the wait (the waits of its connection for a lock end when it
// is signalled).
#include <atomic>
#include <cstdint>
#include <functional>

#include "crawler/lock_wait.h"
#include "library/media_database.h"
#include "runtime/thread.h"
#include "sdk/object_type.h"

class media_scanner : public pt::thread {
public:
    explicit media_scanner(int32_t type = object_type_video);
    // Stops the thread when it runs.
    ~media_scanner() override;

    // Its own connection; the owner opens it before start().
    media_database& database() { return db_; }
    // Rows written back so far.
    int rewritten() const { return rewritten_.load(); }

protected:
    void execute() override;
    void cleanup() override;

private:
    bool write_probed_columns(const media_item& item);
    // Runs the step until it succeeds (true), waiting while a lock refuses
    // it (lock_wait); false when it failed otherwise or the thread was asked
    // to stop.
    bool despite_locks(const std::function<bool()>& step);

    const int32_t type_;
    media_database db_;
    std::atomic<int> rewritten_{0};
    lock_wait lock_wait_;  // the scanner's thread only
};
