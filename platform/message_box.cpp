/*
 * Sends every message through a replaceable handler and falls back to the terminal form when none
 * is set. The handler is copied under a mutex and called after the mutex is released, so a handler
 * may itself call set_message_box_handler, and a long dialog does not block other callers.
 */
#include "platform/message_box.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "runtime/logger.h"
#include "utils/str_utils.h"

namespace platform {

namespace {

std::mutex& handler_lock() {
    static std::mutex lock;
    return lock;
}

message_box_handler& handler() {
    static message_box_handler h;
    return h;
}

}  // namespace

void set_message_box_handler(message_box_handler h) {
    std::lock_guard<std::mutex> hold(handler_lock());
    handler() = std::move(h);
}

int message_box(const std::string& text, const std::string& caption, message_box_kind kind) {
    message_box_handler h;
    {
        std::lock_guard<std::mutex> hold(handler_lock());
        h = handler();
    }
    if (h) return h(text, caption, kind);
    return terminal_message_box(text, caption, kind);
}

int terminal_message_box(const std::string& text, const std::string& caption, message_box_kind kind) {
    const log_level level = kind == message_box_error ? log_error : log_info;
    LOG_FORCED(level) << caption << ": " << text;
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    if (kind != message_box_question) return message_box_ok;
    // Without a terminal on both streams, a question is answered No without reading any input.
    if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) return message_box_no;
    std::fprintf(stderr, "[y/N] ");
    std::fflush(stderr);
    std::string answer;
    // End of input or a read error also counts as No.
    if (!std::getline(std::cin, answer)) return message_box_no;
    answer = str_utils::to_lower(str_utils::trim(answer));
    return answer == "y" || answer == "yes" ? message_box_yes : message_box_no;
}

}  // namespace platform
