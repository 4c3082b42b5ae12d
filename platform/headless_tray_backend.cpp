/*
 * Keeps the tray state in shown_ and picture_ under lock_ and logs each change instead of showing
 * an icon. describe names a picture by its description, or by its number when it has none.
 */
#include "platform/headless_tray_backend.h"

#include "runtime/logger.h"

namespace platform {

std::string headless_tray_backend::describe(int picture) const {
    tray_picture p = picture_of(picture);
    if (!p.description.empty()) return p.description;
    // Picture 3 without a description gives "picture 3".
    return "picture " + std::to_string(picture);
}

bool headless_tray_backend::add(int /*icon_id*/, const std::string& tip, int picture) {
    std::lock_guard<std::mutex> hold(lock_);
    shown_ = true;
    picture_ = picture;
    LOG_INFO << "Tray icon \"" << tip << "\" (no display: shown in this log only): " << describe(picture);
    return true;
}

bool headless_tray_backend::modify(int picture) {
    std::lock_guard<std::mutex> hold(lock_);
    // Fails silently before add or after remove. Setting the same picture again logs nothing.
    if (!shown_) return false;
    if (picture != picture_) LOG_INFO << "Tray icon: " << describe(picture);
    picture_ = picture;
    return true;
}

bool headless_tray_backend::remove() {
    std::lock_guard<std::mutex> hold(lock_);
    if (shown_) LOG_INFO << "Tray icon removed";
    shown_ = false;
    return true;
}

}  // namespace platform
