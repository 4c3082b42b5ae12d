/*
 * Holds the state that all tray back ends share: the event target, the picture map, the menu with
 * its default item, and a queue of menu commands. One mutex guards all of it, so any thread may
 * set or read these values. Setters replace whole values, and the protected getters return copies,
 * so a back end works on a snapshot without holding the lock. Commands are first in, first out:
 * post_command appends and take_command removes the oldest.
 */
#include "platform/tray_backend.h"

namespace platform {

void tray_backend::set_events(tray_events* events) {
    std::lock_guard<std::mutex> hold(lock_);
    events_ = events;
}

void tray_backend::set_pictures(const std::map<int, tray_picture>& pictures) {
    std::lock_guard<std::mutex> hold(lock_);
    pictures_ = pictures;
}

void tray_backend::set_menu(const std::vector<tray_menu_item>& items, std::size_t default_item) {
    std::lock_guard<std::mutex> hold(lock_);
    menu_ = items;
    default_item_ = default_item;
}

void tray_backend::post_command(int command) {
    std::lock_guard<std::mutex> hold(lock_);
    commands_.push_back(command);
}

bool tray_backend::take_command(int& command) {
    std::lock_guard<std::mutex> hold(lock_);
    if (commands_.empty()) return false;
    command = commands_.front();
    commands_.pop_front();
    return true;
}

// The base loop never waits itself: each call offers pass 100 ms, and pass alone decides when to
// stop.
void tray_backend::run(const std::function<bool(int wait_ms)>& pass) {
    while (pass(100)) {
    }
}

tray_events* tray_backend::events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
}

tray_picture tray_backend::picture_of(int id) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = pictures_.find(id);
    // An unknown id gives a picture with an empty file and description.
    return it == pictures_.end() ? tray_picture() : it->second;
}

std::map<int, tray_picture> tray_backend::pictures() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pictures_;
}

std::vector<tray_menu_item> tray_backend::menu_items() const {
    std::lock_guard<std::mutex> hold(lock_);
    return menu_;
}

std::size_t tray_backend::default_item() const {
    std::lock_guard<std::mutex> hold(lock_);
    return default_item_;
}

}  // namespace platform
