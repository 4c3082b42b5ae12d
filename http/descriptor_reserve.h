#pragma once
// descriptor_reserve: descriptors the HTTP servers leave to the rest of the
// process.
//
// The reserve: the highest descriptors below the process's limit (a
// sixteenth of it, at least 16, at most 256) are never held for a
// connection, so that a flood of connections cannot take what the SSDP
// sockets, the files the workers open, the database and the log need.
// Linux gives every new descriptor the lowest number free, so an accepted
// connection whose number lies in the reserve (within_reserve) shows that
// only the reserve is left: the accept loop makes room by closing a
// waiting connection, or answers the new one 503 at once and closes it.
//
// The spare: one descriptor the process keeps open, so that an HTTP server
// whose accept fails for want of descriptors (EMFILE, ENFILE) can still
// take the newest connection off its listening queue and close it cleanly
// with a 503, instead of leaving it queued: a queued connection keeps the
// listening socket readable, and the accept loop would spin on it.
//
// Any thread; the servers share the one reserve.
#include <mutex>
#include <string>

class descriptor_reserve {
public:
    static descriptor_reserve& process();

    // How many descriptors below a limit of `limit` make the reserve.
    static int reserved(long limit);
    // Whether a descriptor just opened lies in the reserve of the process's
    // limit now.
    static bool within_reserve(int fd);
    // Sends a 503 answer on a connection without waiting (Retry-After, and
    // the sentence that says why as its page: by default that the server
    // has no room for another connection), ends our side and drops what the
    // client sent, so that the close that follows is a FIN (a connection
    // that is not short of descriptors then lingers instead:
    // http_socket::refuse_unavailable).
    // `extra_headers`: header lines (each ending in CR LF) the answer
    // carries besides its own (the server's answer headers).
    static void answer_unavailable(int fd, const std::string& extra_headers = std::string(),
                                   const std::string& sentence = std::string());
    // That answer's text (for a connection that the lingering closer
    // answers: http_socket::refuse_unavailable).
    static std::string unavailable_answer(const std::string& extra_headers, const std::string& sentence);

    // Makes sure the spare descriptor is held (call while descriptors are
    // there: at a server's start).
    void hold();
    // Spends the spare descriptor on the newest connection of the listening
    // socket: accepts it, answers 503 and closes it, then takes the spare
    // again. False when there was no spare or no connection.
    bool refuse_newest(int listening_socket, const std::string& extra_headers = std::string());

private:
    descriptor_reserve() = default;
    void hold_locked();

    std::mutex lock_;
    int spare_ = -1;
};
