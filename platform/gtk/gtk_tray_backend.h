#pragma once
// The tray icon on a desktop: an Ayatana AppIndicator (GTK 3).
//
// The indicator is a StatusNotifierItem on the session bus: the panel draws
// the icon and the menu and sends the chosen item back. Where no panel
// hosts such items, the library shows an XEmbed tray icon instead (the
// notification area of older panels), with the same menu. Either way:
//   - the picture is a PNG file named by its id (set_pictures); its folder
//     is the indicator's icon theme path;
//   - the tool tip is the indicator's title;
//   - a menu item posts its command (post_command);
//   - the "secondary activation" (a middle click on most panels) chooses
//     the menu's default item: StatusNotifierItem hosts have no double
//     click, and which button opens the menu is the panel's choice, so no
//     mouse message ever reaches tray_events;
//   - a panel that restarts registers the indicator again by itself; its
//     return is reported as on_panel_restarted.
//
// Threads: the object belongs to the thread that opened GTK
// (platform/gtk/desktop_session.h) and runs run(); calls from other threads
// (the status checker changes the picture) are queued to it with g_idle_add.
#include <memory>
#include <string>
#include <thread>

#include "platform/tray_backend.h"

namespace platform {

class gtk_tray_backend : public tray_backend {
public:
    gtk_tray_backend();
    ~gtk_tray_backend() override;

    const char* kind() const override { return "gtk"; }
    bool add(int icon_id, const std::string& tip, int picture) override;
    bool modify(int picture) override;
    bool remove() override;
    void show_menu() override {}
    void run(const std::function<bool(int wait_ms)>& pass) override;

    struct ui_state;

private:
    // Runs fn on the GTK thread: at once when called there, else queued.
    void on_ui(std::function<void(ui_state&)> fn);

    std::shared_ptr<ui_state> ui_;
    std::thread::id ui_thread_;
};

}  // namespace platform
