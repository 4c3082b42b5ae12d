#pragma once
// A tray back end for tests: it shows nothing, records every request and
// lets the test act as the person at the screen (click the icon, choose a
// menu item) and as the desktop (refuse adds, restart the panel).
//
// Every member may be called from any thread. The events of click() and
// restart_panel() run on the calling thread, with no lock of the fake held.
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray_backend.h"

namespace platform {

class fake_tray_backend : public tray_backend {
public:
    const char* kind() const override { return "fake"; }
    bool add(int icon_id, const std::string& tip, int picture) override;
    bool modify(int picture) override;
    bool remove() override;
    void show_menu() override;

    // The desktop refuses the next `count` adds.
    void refuse_adds(int count);
    // The person clicks: a mouse message on the icon (false when no icon is shown).
    bool click(int message);
    // The panel restarts (its icons are gone until added again).
    void restart_panel();
    // The person chooses a menu item.
    void choose(int command) { post_command(command); }

    bool shown() const;
    int icon_id() const;
    std::string tip() const;
    int picture() const;  // the picture shown, 0 when none
    // Every picture set by add() and modify(), in order.
    std::vector<int> picture_history() const;
    int add_count() const;
    int remove_count() const;
    int menus_shown() const;
    std::vector<tray_menu_item> menu() const { return menu_items(); }
    std::size_t menu_default() const { return default_item(); }

private:
    mutable std::mutex lock_;
    bool shown_ = false;
    int icon_id_ = 0;
    std::string tip_;
    int picture_ = 0;
    std::vector<int> history_;
    int refuse_ = 0;
    int adds_ = 0;
    int removes_ = 0;
    int menus_ = 0;
};

}  // namespace platform
