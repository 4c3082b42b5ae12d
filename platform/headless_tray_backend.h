#pragma once
// The tray back end of a session without a display (a server console, a
// container, a desktop whose panel cannot be reached through GTK): there is
// no icon, and each change of it is logged at info level ("Tray icon:
// Korvelandine is stopped"), so the state stays visible in the log. Nobody
// can click an icon that does not exist: no mouse message and no menu
// command ever comes from here.
#include <mutex>
#include <string>

#include "platform/tray_backend.h"

namespace platform {

class headless_tray_backend : public tray_backend {
public:
    const char* kind() const override { return "headless"; }
    bool add(int icon_id, const std::string& tip, int picture) override;
    bool modify(int picture) override;
    bool remove() override;
    void show_menu() override {}

private:
    std::string describe(int picture) const;

    std::mutex lock_;
    bool shown_ = false;
    int picture_ = 0;
};

}  // namespace platform
