#pragma once
// descriptor_reserve: one descriptor the process keeps spare, so that an
// HTTP server whose accept fails for want of descriptors (EMFILE, ENFILE)
// can still take the newest connection off its listening queue and close
// it cleanly with a 503, instead of leaving it queued: a queued connection
// keeps the listening socket readable, and the accept loop would spin on it.
//
// Any thread; the servers share the one reserve.
#include <mutex>

class descriptor_reserve {
public:
    static descriptor_reserve& process();

    // Makes sure the spare descriptor is held (call while descriptors are
    // there: at a server's start).
    void hold();
    // Spends the spare descriptor on the newest connection of the listening
    // socket: accepts it, answers 503 and closes it, then takes the spare
    // again. False when there was no spare or no connection.
    bool refuse_newest(int listening_socket);

private:
    descriptor_reserve() = default;
    void hold_locked();

    std::mutex lock_;
    int spare_ = -1;
};
