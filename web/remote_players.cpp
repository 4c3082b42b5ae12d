/*
 * Each operation holds the one mutex for its whole run; find and list return copies of entries, so
 * callers keep no reference into the map after the lock is released.
 */
#include "web/remote_players.h"

void remote_players::register_player(const remote_player& player) {
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] inserts a new uid or overwrites the existing entry, so a uid is never listed
    // twice.
    players_[player.uid] = player;
}

bool remote_players::unregister_player(const std::string& uid) {
    std::lock_guard<std::mutex> guard(lock_);
    // erase by key removes 0 or 1 entries.
    return players_.erase(uid) > 0;
}

std::optional<remote_player> remote_players::find(const std::string& uid) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = players_.find(uid);
    if (it == players_.end()) return std::nullopt;
    return it->second;
}

std::vector<remote_player> remote_players::list() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<remote_player> out;
    out.reserve(players_.size());
    for (const auto& entry : players_) out.push_back(entry.second);
    return out;
}
