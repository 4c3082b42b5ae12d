/*
 * Keeps the fake icon's state and counters under lock_. add, modify, remove and show_menu record
 * what the tray's user asked; refuse_adds, click and restart_panel play the desktop and the
 * person. Each getter takes lock_ and returns a copy.
 */
#include "platform/fake_tray_backend.h"

namespace platform {

bool fake_tray_backend::add(int icon_id, const std::string& tip, int picture) {
    std::lock_guard<std::mutex> hold(lock_);
    // Refused adds still count, so with refuse_adds(2) the first two adds return false and change
    // nothing, and the third shows the icon; add_count is then 3.
    ++adds_;
    if (refuse_ > 0) {
        --refuse_;
        return false;
    }
    shown_ = true;
    icon_id_ = icon_id;
    tip_ = tip;
    picture_ = picture;
    history_.push_back(picture);
    return true;
}

bool fake_tray_backend::modify(int picture) {
    std::lock_guard<std::mutex> hold(lock_);
    // Without a shown icon, modify fails and the history is left unchanged.
    if (!shown_) return false;
    picture_ = picture;
    history_.push_back(picture);
    return true;
}

bool fake_tray_backend::remove() {
    std::lock_guard<std::mutex> hold(lock_);
    // Every call counts, even one with no icon shown, which returns false.
    ++removes_;
    if (!shown_) return false;
    shown_ = false;
    picture_ = 0;
    return true;
}

void fake_tray_backend::show_menu() {
    std::lock_guard<std::mutex> hold(lock_);
    ++menus_;
}

void fake_tray_backend::refuse_adds(int count) {
    std::lock_guard<std::mutex> hold(lock_);
    // The count is replaced, not added to: refuse_adds(0) cancels any pending refusals.
    refuse_ = count;
}

bool fake_tray_backend::click(int message) {
    int id = 0;
    {
        // The id is read under lock_ and the event sent after it is released, so a handler may
        // call back into the fake, such as add or modify, without blocking on the same std::mutex.
        std::lock_guard<std::mutex> hold(lock_);
        if (!shown_) return false;
        id = icon_id_;
    }
    if (tray_events* sink = events()) sink->on_tray_mouse(id, message);
    return true;
}

void fake_tray_backend::restart_panel() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The icon is dropped without counting a remove, so remove_count shows only the requests
        // made; the picture history is kept.
        shown_ = false;
        picture_ = 0;
    }
    if (tray_events* sink = events()) sink->on_panel_restarted();
}

bool fake_tray_backend::shown() const {
    std::lock_guard<std::mutex> hold(lock_);
    return shown_;
}

int fake_tray_backend::icon_id() const {
    std::lock_guard<std::mutex> hold(lock_);
    return icon_id_;
}

std::string fake_tray_backend::tip() const {
    std::lock_guard<std::mutex> hold(lock_);
    return tip_;
}

int fake_tray_backend::picture() const {
    std::lock_guard<std::mutex> hold(lock_);
    return picture_;
}

std::vector<int> fake_tray_backend::picture_history() const {
    std::lock_guard<std::mutex> hold(lock_);
    return history_;
}

int fake_tray_backend::add_count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return adds_;
}

int fake_tray_backend::remove_count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return removes_;
}

int fake_tray_backend::menus_shown() const {
    std::lock_guard<std::mutex> hold(lock_);
    return menus_;
}

}  // namespace platform
