/*
 * Opens GTK once, on the calling thread, and from then on shows message boxes as GTK dialogs on
 * that thread. The tray back end is chosen by whether that opening worked. open_desktop_session
 * records the thread and sets g_open together. gtk_message_box compares the caller's thread with
 * the recorded one.
 */
#include "platform/gtk/desktop_session.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/gtk/gtk_tray_backend.h"
#include "platform/headless_tray_backend.h"
#include "platform/message_box.h"
#include "runtime/logger.h"

namespace platform {

namespace {

// Atomic so that desktop_session_open and make_tray_backend can read it from any thread;
// g_ui_thread is written before it turns true.
std::atomic<bool> g_open{false};
std::thread::id g_ui_thread;

void on_news_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

// The GTK dialogs. News shown while a main loop runs (the tray) does not
// hold that loop: its dialog closes itself when dismissed.
int gtk_message_box(const std::string& text, const std::string& caption, message_box_kind kind) {
    // GTK is only called on the thread that opened it; a call from any other thread gets the
    // terminal box instead.
    if (std::this_thread::get_id() != g_ui_thread) return terminal_message_box(text, caption, kind);
    // Every message is also logged, whichever way it is shown.
    LOG_FORCED(kind == message_box_error ? log_error : log_info) << caption << ": " << text;
    GtkMessageType type = kind == message_box_error      ? GTK_MESSAGE_ERROR
                          : kind == message_box_question ? GTK_MESSAGE_QUESTION
                                                         : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = kind == message_box_question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // g_main_depth() > 0 means a loop is running, such as the tray's. The info box is then left to
    // its response handler, and message_box_ok is returned before anyone has seen it.
    if (kind == message_box_info && g_main_depth() > 0) {
        gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
        g_signal_connect(dialog, "response", G_CALLBACK(on_news_response), nullptr);
        gtk_widget_show_all(dialog);
        return message_box_ok;
    }
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the window go away before the program goes on (or ends).
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (kind != message_box_question) return message_box_ok;
    return response == GTK_RESPONSE_YES ? message_box_yes : message_box_no;
}

}  // namespace

bool open_desktop_session(int& argc, char**& argv) {
    // A second call returns true at once and leaves argv untouched.
    if (g_open) return true;
    const char* tray = std::getenv("KORVELANDINE_TRAY");
    // Checked before gtk_init_check, so GTK's own options then stay in argv.
    if (tray && std::strcmp(tray, "headless") == 0) return false;
    if (!gtk_init_check(&argc, &argv)) return false;
    g_ui_thread = std::this_thread::get_id();
    g_open = true;
    set_message_box_handler(gtk_message_box);
    return true;
}

bool desktop_session_open() { return g_open; }

// Chosen at call time: a back end made before the session opens is the headless one.
std::unique_ptr<tray_backend> make_tray_backend() {
    if (g_open) return std::make_unique<gtk_tray_backend>();
    return std::make_unique<headless_tray_backend>();
}

}  // namespace platform
