#pragma once
// A named, manual-reset event shared by the processes of this machine: the
// server's and the tray controller's single-instance guard, and the
// controller's quit request.
//
// Linux form:
//   - "Exists / created by me": the lock file "<folder>/<name>.lock", held
//     with flock(LOCK_EX | LOCK_NB) by the process that created the event.
//     The kernel drops the lock when that process ends, however it ends, so
//     a crash never leaves a stale event behind (as sem_open leftovers would).
//   - Setting it from another process: the creator listens on the FIFO
//     "<folder>/<name>.fifo"; set() in any process writes one byte to it.
//     Once set, the event stays set for the creator (manual reset, and
//     nothing here resets it).
//   - Only the creator receives sets made in other processes; an object that
//     opened an existing event sees its own set() only.
//   - The folder is $KORVELANDINE_LOCK_DIR when set (tests), else
//     /run/lock/korvelandine (made world-writable with the sticky bit, like
//     /tmp), else $XDG_RUNTIME_DIR/korvelandine, else /tmp/korvelandine-<uid>.
//   - A name may carry the Windows "Global\" prefix, which is dropped; other
//     characters than letters, digits, ".", "_" and "-" become "_".
//   - When no folder can be used the event counts as created (the program
//     must be able to start), and set/wait work within this object only.
//
// An object belongs to one thread at a time.
#include <string>

namespace platform {

class named_event {
public:
    explicit named_event(const std::string& name);
    ~named_event();
    named_event(const named_event&) = delete;
    named_event& operator=(const named_event&) = delete;

    // True when this object created the event (no other process held it).
    bool created() const { return created_; }
    // Signals the event; false when the creator could not be reached.
    bool set();
    // True when the event is signalled within the time (-1: no limit).
    bool wait(int milliseconds);

    // The folder of the lock files, with a trailing "/".
    static std::string lock_folder();
    // The file-name form of an event name.
    static std::string file_name(const std::string& name);

private:
    std::string lock_path_;
    std::string fifo_path_;
    int lock_fd_ = -1;
    int fifo_fd_ = -1;
    bool created_ = false;
    bool signalled_ = false;
};

}  // namespace platform
