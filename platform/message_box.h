#pragma once
// Messages of the desktop program (the tray controller) to the person at
// the screen: an error, a piece of news, or a yes/no question.
//
// Linux form, without a desktop: the text goes to stderr ("<caption>:
// <text>") and, as a forced line, to the log. A question is asked on the
// terminal when standard input and standard error are both terminals
// ("... [y/N] ", "y" or "yes" in any case is Yes); without a terminal the
// answer is No, so nothing is started that nobody asked for.
// A program that shows a desktop installs its dialogs with
// set_message_box_handler (platform/gtk/); tests install their own.
//
// Any thread; calls are not serialised against each other.
#include <functional>
#include <string>

namespace platform {

enum message_box_kind : int {
    message_box_info = 0,      // news; a desktop dialog does not wait for the person
    message_box_error = 1,     // waits until it is dismissed
    message_box_question = 2,  // Yes/No, waits for the answer
};

// The Windows answer numbers.
enum message_box_answer : int {
    message_box_ok = 1,
    message_box_yes = 6,
    message_box_no = 7,
};

// Shows the message; message_box_yes or message_box_no for a question,
// message_box_ok otherwise.
int message_box(const std::string& text, const std::string& caption, message_box_kind kind);

using message_box_handler =
    std::function<int(const std::string& text, const std::string& caption, message_box_kind kind)>;
// Replaces the way messages are shown; an empty handler restores the
// terminal form.
void set_message_box_handler(message_box_handler handler);

// The terminal form (what message_box does without a handler).
int terminal_message_box(const std::string& text, const std::string& caption, message_box_kind kind);

}  // namespace platform
