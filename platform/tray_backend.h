#pragma once
// The notification-area icon of the tray controller, as the desktop offers
// it. The controller's icon logic (which picture, which menu, what a click
// does) sits above this; a back end only shows, changes and removes one
// icon with its menu and reports what the person does with it.
//
// Back ends:
//   - gtk_tray_backend (platform/gtk/, linked only by programs with a
//     desktop face): an Ayatana AppIndicator, that is a StatusNotifierItem
//     on the session bus that the panel draws together with the menu; where
//     no panel hosts such items the library falls back to an XEmbed tray
//     icon. Used when GTK can open the display.
//   - headless_tray_backend: no icon at all; every change is logged.
//   - fake_tray_backend: records what it is asked, and lets a test click,
//     choose menu items and restart the panel.
//
// Pictures are numbers (the controller uses 300, 301 and 302) that
// set_pictures maps to PNG files and short descriptions. Mouse messages
// keep the numbers of the Windows notification area (tray_mouse_message).
//
// Threads: add, modify, remove and show_menu may be called from any
// thread; a back end with a UI thread applies them there, in the order of
// the calls, and returns at once (the result is then that of the request).
// Events (tray_events) arrive on the thread that runs run(), the fake's on
// the thread that makes them. post_command and take_command may be called
// from any thread.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum tray_mouse_message : int {
    tray_mouse_move = 0x200,
    tray_left_button_down = 0x201,
    tray_left_button_up = 0x202,
    tray_left_button_double_click = 0x203,
    tray_right_button_down = 0x204,
    tray_right_button_up = 0x205,
    tray_middle_button_up = 0x208,
};

struct tray_picture {
    std::string file;         // a PNG file
    std::string description;  // what the picture says, for the log and screen readers
};

struct tray_menu_item {
    int command = 0;  // posted when the item is chosen
    std::string label;
};

// What a back end reports, on its loop thread.
class tray_events {
public:
    virtual ~tray_events() = default;
    // A mouse message on the icon `icon_id` (the id given to add()).
    virtual void on_tray_mouse(int icon_id, int message) = 0;
    // The panel that shows the icons has (re)started.
    virtual void on_panel_restarted() = 0;
};

class tray_backend {
public:
    tray_backend() = default;
    virtual ~tray_backend() = default;
    tray_backend(const tray_backend&) = delete;
    tray_backend& operator=(const tray_backend&) = delete;

    // "gtk", "headless" or "fake".
    virtual const char* kind() const = 0;

    // Set up before add(): where the events go (null: nowhere), the
    // pictures, and the menu with its default item (shown in bold where the
    // desktop can, and the target of the "default" click).
    void set_events(tray_events* events);
    virtual void set_pictures(const std::map<int, tray_picture>& pictures);
    virtual void set_menu(const std::vector<tray_menu_item>& items, std::size_t default_item);

    // Shows the icon with its tool tip and picture; false when the desktop
    // refused it.
    virtual bool add(int icon_id, const std::string& tip, int picture) = 0;
    // Changes the picture of the shown icon.
    virtual bool modify(int picture) = 0;
    // Takes the icon away.
    virtual bool remove() = 0;
    // Pops up the menu at the pointer, where the back end draws the menu
    // itself (the panel draws it for an AppIndicator: nothing to do).
    virtual void show_menu() = 0;

    // Menu commands, in the order they were chosen.
    void post_command(int command);
    // The oldest command not yet taken; false when there is none.
    bool take_command(int& command);

    // Runs the back end's loop on the calling thread: `pass` is called
    // again and again with the time it may wait (in ms) until it returns
    // false. The base version calls pass(100) in a loop; the GTK version
    // runs the GLib main loop and calls pass(0) every 100 ms.
    virtual void run(const std::function<bool(int wait_ms)>& pass);

    // Where the events go (null: nowhere).
    tray_events* events() const;

protected:
    tray_picture picture_of(int id) const;  // empty when unknown
    std::map<int, tray_picture> pictures() const;
    std::vector<tray_menu_item> menu_items() const;
    std::size_t default_item() const;

private:
    mutable std::mutex lock_;
    tray_events* events_ = nullptr;
    std::map<int, tray_picture> pictures_;
    std::vector<tray_menu_item> menu_;
    std::size_t default_item_ = 0;
    std::deque<int> commands_;
};

}  // namespace platform
