/*
 * Switches the terminal to key-at-a-time input when allowed, restores it on destruction, and polls
 * for keys without waiting.
 */
#include "platform/console_keys.h"

#include <poll.h>
#include <unistd.h>

namespace platform {

console_keys::console_keys() {
    if (!::isatty(STDIN_FILENO)) return;
    if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG stays: Ctrl-C still stops
    // With VMIN and VTIME at 0, read returns at once with whatever is there, even nothing.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

console_keys::~console_keys() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
}

bool console_keys::key_pressed() {
    if (!active_) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    // Up to 64 bytes are taken at once, so a burst of keys or a multi-byte key such as an arrow
    // counts as one press.
    char buf[64];
    return ::read(STDIN_FILENO, buf, sizeof(buf)) > 0;
}

}  // namespace platform
