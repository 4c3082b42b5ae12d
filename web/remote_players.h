#pragma once
// remote_players: the remote players registered with this server, by uid
// (in uid order). Kept in memory only: empty after a restart. A player
// that goes away stays listed until it unregisters; registering a uid again
// replaces its entry.
//
// Threads: every operation takes the registry's lock; the web routes call
// them from many worker threads at once.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web/remote_player.h"

class remote_players {
public:
    void register_player(const remote_player& player);
    // False when the uid was not registered.
    bool unregister_player(const std::string& uid);
    std::optional<remote_player> find(const std::string& uid) const;
    // Every entry, in uid order.
    std::vector<remote_player> list() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, remote_player> players_;
};
