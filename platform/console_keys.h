#pragma once
// Watching the console for a key press while the server runs in program
// mode ("Hit any key to stop").
//
// Linux form: only when standard input is a terminal and this process is
// in its foreground (a background job that touched the terminal would be
// stopped by SIGTTOU): the terminal is switched to non-canonical input
// without echo, so a single key is seen at once, and key_pressed() polls
// standard input without waiting. The destructor puts the terminal back as
// it was and drops the keys typed meanwhile, so they do not reach the shell.
// Otherwise (a pipe, /dev/null, a service) nothing is watched and
// key_pressed() is always false.
//
// One object at a time, on the thread that made it.
#include <termios.h>

namespace platform {

class console_keys {
public:
    console_keys();
    ~console_keys();
    console_keys(const console_keys&) = delete;
    console_keys& operator=(const console_keys&) = delete;

    // Whether the console is watched.
    bool active() const { return active_; }
    // True when a key press waits in the input (it is consumed).
    bool key_pressed();

private:
    bool active_ = false;
    termios saved_{};
};

}  // namespace platform
