#pragma once
// The controller's icon in the notification area, with its menu ("Home",
// "Start/Stop server", "Exit"; "Home" is the default item) and its state:
//
//   enabled       a tray back end exists (create_icon was given one)
//   hidden        the icon is not shown
//   removed       the icon is not in the notification area
//   show pending  the icon is to be added again when the panel restarts
//
// What the desktop does arrives from the back end as its two events
// (platform::tray_events): the panel's restart and a mouse message on the
// icon, handled by panel_restarted and handle_notification. window_procedure
// takes the same two as the messages of a hidden window
// (panel_restarted_message; callback_message with the icon id and the mouse
// message), for a desktop that speaks in window messages. A right button
// release shows the menu, a double click posts the default item's command
// ("Home"), any other mouse message does nothing. The chosen command lands in the back
// end's command queue, where the controller's main loop takes it.
//
// How the back ends map onto this:
//   - fake (tests): every message above, as a test makes it;
//   - GTK (Ayatana AppIndicator): the panel draws the menu and re-registers
//     the icon after its own restart; the middle click ("secondary
//     activation") chooses the default item in place of the double click;
//   - headless: nothing arrives; the state is logged.
// After a panel restart the icon is added again only when show pending is
// set, that is when an earlier add was refused or a re-add succeeded.
//
// Threads: every member may be called from any thread (the status checker
// changes the picture from its own); one lock serialises them.
#include <mutex>
#include <string>

#include "platform/tray_backend.h"

class CSystemTray : public platform::tray_events {
public:
    static constexpr int icon_id = 200;  // also the id of the menu
    static constexpr int callback_message = 0x8001;
    static constexpr int panel_restarted_message = 0xC0DE;  // "TaskbarCreated"
    // Menu commands.
    static constexpr int command_home = 4001;
    static constexpr int command_start_stop = 4002;
    static constexpr int command_exit = 4003;
    // Pictures.
    static constexpr int icon_running = 300;   // running, scan finished
    static constexpr int icon_scanning = 301;  // running, scan in progress
    static constexpr int icon_stopped = 302;
    // Notification flags (message, icon, tip).
    static constexpr int flag_message = 1;
    static constexpr int flag_icon = 2;
    static constexpr int flag_tip = 4;
    static constexpr std::size_t max_tip_bytes = 128;

    CSystemTray();
    ~CSystemTray() override;
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    // The state of a new tray: not enabled, hidden, removed, nothing pending.
    void init_global();
    // Takes the back end (not owned; null: no tray on this system), gives it
    // the menu and adds the icon with the tip (cut to max_tip_bytes).
    // False when there is no back end or the add was refused (the icon is
    // then removed, hidden and show pending).
    bool create_icon(platform::tray_backend* backend, const std::string& tip);
    // Sets the picture: kept when enabled, shown unless hidden.
    void set_icon(int picture);
    // Adds the icon again (removing it first when it is not flagged
    // removed). True when it is no longer flagged removed.
    bool show_icon();
    // Takes the icon away; true unless the back end refused.
    bool remove_icon();
    // remove_icon, then lets go of the back end.
    void destroy();

    virtual bool handle_notification(int icon, int message);
    // The panel has restarted: the icon is added again when show pending is
    // set and it is not hidden.
    void panel_restarted();
    // The hidden window's messages (see above); 0 for anything else.
    int window_procedure(int message, int wparam, int lparam);

    bool enabled() const;
    bool hidden() const;
    bool removed() const;
    bool show_pending() const;
    int picture() const;
    std::string tip() const;

    // platform::tray_events
    void on_tray_mouse(int icon, int message) override;
    void on_panel_restarted() override;

private:
    mutable std::recursive_mutex lock_;
    platform::tray_backend* backend_ = nullptr;
    std::string tip_;
    int picture_ = 0;
    int flags_ = 0;
    int creation_flags_ = 0;
    bool enabled_ = false;
    bool hidden_ = true;
    bool removed_ = true;
    bool show_pending_ = false;
    std::size_t default_item_ = 0;
};
