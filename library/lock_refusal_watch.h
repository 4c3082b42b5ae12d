#pragma once
// What the code of this thread met of another program's lock on the media
// database while the watch lives: a wait of one of its connections refused
// for that lock (library/another_programs_lock.h, met), or the library
// found unservable for it (record: its schema waits for the lock). A request
// that met it failed for it, and what it made of the failure (an empty
// list, a missing row) is no answer to give. Waits refused for this
// process's own locks are not seen.
//
//   lock_refusal_watch watch;
//   ... reads and writes ...
//   if (watch.met()) throw <a refusal that says the library is locked>;
//
// Watches nest on a thread (each is a scope of the stack): what is met is
// recorded by the innermost watch, which passes it on to the watch around
// it, and so on outwards, unless it keeps it. A watch that keeps is that of
// code which answers the refusals it meets itself, such as a listing that
// goes on without a write it can do without (library/dispensable_write.h):
// they are not a failure of the request around it.
class lock_refusal_watch {
public:
    enum passing { passes_on, keeps };

    explicit lock_refusal_watch(passing p = passes_on);
    ~lock_refusal_watch();
    lock_refusal_watch(const lock_refusal_watch&) = delete;
    lock_refusal_watch& operator=(const lock_refusal_watch&) = delete;

    bool met() const { return met_; }

    // Recorded by the innermost watch of this thread and the ones it passes
    // it to; nothing without a watch.
    static void record();

private:
    lock_refusal_watch* const outer_;
    const passing passing_;
    bool met_ = false;
};
