/*
 * Keeps the controller's notification-area icon in step with a platform tray back end. create_icon
 * hands the back end this object for events, gives it the menu and adds the icon; set_icon,
 * show_icon and remove_icon change it, and destroy lets the back end go. Mouse messages and panel
 * restarts come back through the tray_events overrides or window_procedure and end in
 * handle_notification and panel_restarted. Every member takes one recursive mutex, so members that
 * call others under the lock (show_icon and destroy calling remove_icon) do not deadlock.
 */
#include "controller/CSystemTray.h"

#include <vector>

namespace {

// At most `bytes` bytes, not cutting a UTF-8 sequence.
std::string cut_utf8(const std::string& text, std::size_t bytes) {
    // When text is longer than bytes, text[bytes] exists, so the loop can test the byte just past
    // the cut.
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Menu 200: its items in order.
const std::vector<platform::tray_menu_item>& menu() {
    // Built once; an item's position is what default_item_ indexes, so index 0 is "Home".
    static const std::vector<platform::tray_menu_item> items{{CSystemTray::command_home, "Home"},
                                                             {CSystemTray::command_start_stop, "Start/Stop server"},
                                                             {CSystemTray::command_exit, "Exit"}};
    return items;
}

}  // namespace

CSystemTray::CSystemTray() { init_global(); }

// destroy removes the icon and detaches this object from the back end's events.
CSystemTray::~CSystemTray() { destroy(); }

void CSystemTray::init_global() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    backend_ = nullptr;
    tip_.clear();
    picture_ = 0;
    flags_ = 0;
    creation_flags_ = 0;
    enabled_ = false;
    hidden_ = true;
    removed_ = true;
    show_pending_ = false;
    default_item_ = 0;
}

bool CSystemTray::create_icon(platform::tray_backend* backend, const std::string& tip) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // With a null back end nothing else changes and the icon stays removed and hidden.
    enabled_ = backend != nullptr;
    if (!enabled_) return false;
    backend_ = backend;
    // Events are routed here before the add, so a message arriving during the add is not lost.
    backend_->set_events(this);
    backend_->set_menu(menu(), default_item_);
    tip_ = cut_utf8(tip, max_tip_bytes);
    flags_ = flag_message | flag_icon | flag_tip;
    hidden_ = false;
    // Remembered so panel_restarted re-adds with the same flags.
    creation_flags_ = flags_;
    const bool added = backend_->add(icon_id, tip_, picture_);
    // On success all three are false; on a refused add the icon counts as removed, hidden and
    // pending.
    removed_ = hidden_ = show_pending_ = !added;
    return added;
}

void CSystemTray::set_icon(int picture) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!enabled_) return;
    picture_ = picture;
    flags_ = flag_icon;
    // The picture is kept even while hidden and is used by the next add.
    if (!hidden_) backend_->modify(picture_);
}

bool CSystemTray::show_icon() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Removes first so the same icon is never added twice.
    if (!removed_) remove_icon();
    if (enabled_) {
        flags_ = flag_message | flag_icon | flag_tip;
        if (backend_->add(icon_id, tip_, picture_)) {
            hidden_ = false;
            removed_ = false;
        } else {
            // A refused add leaves removed_ true, so show_icon returns false.
            show_pending_ = true;
        }
    }
    return !removed_;
}

bool CSystemTray::remove_icon() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Cleared even when there is nothing to remove.
    show_pending_ = false;
    if (!enabled_ || removed_) return true;
    flags_ = 0;
    // A refused removal leaves hidden_ and removed_ unchanged and reports false.
    if (!backend_->remove()) return false;
    hidden_ = true;
    removed_ = true;
    return true;
}

void CSystemTray::destroy() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    remove_icon();
    // Detaches before dropping the pointer so the back end stops calling into this object.
    if (backend_) backend_->set_events(nullptr);
    backend_ = nullptr;
    enabled_ = false;
}

bool CSystemTray::handle_notification(int icon, int message) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (icon != icon_id) return false;
    if (!backend_) return false;
    if (message == platform::tray_right_button_up) {
        backend_->show_menu();
    } else if (message == platform::tray_left_button_double_click) {
        // Double click posts the default item's command, guarded against an index past the menu.
        if (default_item_ < menu().size()) backend_->post_command(menu()[default_item_].command);
    }
    return true;
}

void CSystemTray::panel_restarted() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Re-adds only when pending and not hidden; a refused re-add hides the icon and clears
    // pending.
    if (enabled_ && show_pending_ && !hidden_) {
        flags_ = creation_flags_;
        const bool added = backend_->add(icon_id, tip_, picture_);
        hidden_ = !added;
        show_pending_ = added;
    }
}

int CSystemTray::window_procedure(int message, int wparam, int lparam) {
    // No lock here: both callees take it themselves.
    if (message == panel_restarted_message) {
        panel_restarted();
        return 0;
    }
    // For callback_message, wparam carries the icon id and lparam the mouse message; 1 means
    // handled.
    if (message == callback_message) return handle_notification(wparam, lparam) ? 1 : 0;
    return 0;
}

bool CSystemTray::enabled() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return enabled_;
}

bool CSystemTray::hidden() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return hidden_;
}

bool CSystemTray::removed() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return removed_;
}

bool CSystemTray::show_pending() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return show_pending_;
}

int CSystemTray::picture() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return picture_;
}

std::string CSystemTray::tip() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return tip_;
}

// The handled flag is dropped, as tray_events expects nothing back.
void CSystemTray::on_tray_mouse(int icon, int message) { handle_notification(icon, message); }

void CSystemTray::on_panel_restarted() { panel_restarted(); }
