#pragma once
// The desktop face of a program: GTK on the display when there is one.
//
//   open_desktop_session   opens GTK on the display (gtk_init_check; GTK's
//                          own options are taken out of argv), once. From
//                          then on message_box (platform/message_box.h)
//                          shows GTK dialogs. False without a display, or
//                          when KORVELANDINE_TRAY=headless asks for none
//                          (tests, and a desktop whose tray is unwanted).
//   make_tray_backend      the GTK tray icon when the session is open, else
//                          the headless icon that only logs.
//
// Call both on the thread that will run the tray's loop (the main thread).
#include <memory>

#include "platform/tray_backend.h"

namespace platform {

bool open_desktop_session(int& argc, char**& argv);
bool desktop_session_open();
std::unique_ptr<tray_backend> make_tray_backend();

}  // namespace platform
