/*
 * Keeps long-poll clients and answers them all at once. subscribe takes a worker's connection into
 * clients_, after clearing out clients that are too old or gone. push empties that list, builds
 * one shared answer text for each pair of answer headers and HEAD flag, and writes each answer
 * without blocking. Answers not fully written go to to_send_, where a sender thread started on
 * first need finishes them as clients read. lock_ guards the lists and the flags, and sockets are
 * closed only after it is released.
 */
#include "http/http_comet_responder.h"

#include <poll.h>

#include <map>
#include <utility>

#include "http/http_exception.h"
#include "http/http_header.h"
#include "http/http_limits.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"
#include "runtime/estream.h"
#include "runtime/logger.h"
#include "runtime/thread.h"

// An empty clock falls back to the system UTC clock, so clock_ can always be called.
http_comet_responder::http_comet_responder(utc_clock clock, limits bounds)
    : clock_(clock ? std::move(clock) : system_utc_clock()),
      bounds_(bounds),
      content_type_("application/octet-stream") {}

http_comet_responder::~http_comet_responder() {
    // close_all runs first, so waiting clients are closed and a running sender is told to reset
    // its answers before stopping_ ends its loop.
    close_all();
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (sender_.joinable()) sender_.join();
    // Answers still in to_send_ after the join are closed with drop.
    for (sending_client& c : to_send_) drop(c.connection);
}

void http_comet_responder::set_content_type(const std::string& type) {
    std::lock_guard<std::mutex> guard(lock_);
    content_type_ = type;
}

std::string http_comet_responder::content_type() const {
    std::lock_guard<std::mutex> guard(lock_);
    return content_type_;
}

std::size_t http_comet_responder::waiting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return clients_.size();
}

// finish reports errors by throwing a pt::estream pointer, which is deleted here; the connection
// is released whether or not finish succeeded.
void http_comet_responder::drop(std::unique_ptr<http_socket>& connection) {
    if (!connection) return;
    try {
        connection->finish();
    } catch (pt::estream* e) {
        delete e;
    }
    connection.reset();
}

// Order is kept. With max_age_ms 300000 and since 1000, a client is alive at now 301000 and dead
// at 301001, because the test is strictly greater. A null connection always counts as dead.
void http_comet_responder::split_dead(std::vector<waiting_client>& clients, std::vector<waiting_client>& dead,
                                      pt::datetime now) {
    std::vector<waiting_client> alive;
    alive.reserve(clients.size());
    for (waiting_client& c : clients) {
        const bool too_old = now - c.since > max_age_ms;
        if (!c.connection || too_old || c.connection->peer_gone()) {
            dead.push_back(std::move(c));
        } else {
            alive.push_back(std::move(c));
        }
    }
    clients.swap(alive);
}

void http_comet_responder::subscribe(http_request_context& ctx) {
    // The address the connection comes from: a client cannot spread its
    // subscriptions over names it gives itself.
    const uint32_t address = ctx.remote_ip().ldata;
    std::vector<waiting_client> dead;
    bool full = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const pt::datetime now = clock_();
        split_dead(clients_, dead, now);
        std::size_t from_address = 0;
        for (const waiting_client& c : clients_) from_address += c.address == address ? 1 : 0;
        // The count is taken before this client is added: with per_address 16, a 17th subscription
        // from one address is refused.
        full = clients_.size() >= bounds_.total || from_address >= bounds_.per_address;
        if (!full) {
            waiting_client client;
            client.connection = ctx.take_socket();
            client.address = address;
            client.since = now;
            // If the context hands over no socket, nothing is stored and no exception follows.
            if (client.connection) clients_.push_back(std::move(client));
        }
    }
    // Dead clients are closed outside the lock, so slow closes do not hold up other threads.
    for (waiting_client& c : dead) drop(c.connection);
    // Nothing was taken from the context in this case, so the worker still owns the connection and
    // answers the 503 itself.
    if (full)
        throw http_exception(
            503, "too many clients are waiting for news from this server; please ask again in a few seconds")
            .add_header("Retry-After", std::to_string(retry_after_seconds));
}

void http_comet_responder::sweep() {
    std::vector<waiting_client> dead;
    {
        std::lock_guard<std::mutex> guard(lock_);
        split_dead(clients_, dead, clock_());
    }
    // Only clients closed here by sweep are logged; subscribe and push close theirs silently.
    if (!dead.empty()) LOG_DEBUG << "Long poll: closed " << dead.size() << " waiting client(s) without an answer";
    for (waiting_client& c : dead) drop(c.connection);
}

void http_comet_responder::close_all() {
    std::vector<waiting_client> clients;
    {
        std::lock_guard<std::mutex> guard(lock_);
        clients.swap(clients_);
        // drop_sending_ is set only when a sender thread exists, because otherwise nothing would
        // clear it.
        if (sender_.joinable()) drop_sending_ = true;
    }
    wake_.notify_all();
    for (waiting_client& c : clients) drop(c.connection);
}

http_comet_responder::progress http_comet_responder::send_more(sending_client& client) {
    // A null connection gets the handle -1.
    const int fd = client.connection ? client.connection->get_handle() : -1;
    const std::size_t before = client.sent;
    const progress p = send_without_waiting(fd, *client.answer, client.sent);  // failed: the browser has gone
    // last_progress moves only when bytes were written; the sender's stall test measures from it.
    if (client.sent != before) client.last_progress = steady::now();
    return p;
}

void http_comet_responder::push(const char* data, std::size_t length) {
    std::vector<waiting_client> clients;
    std::vector<waiting_client> dead;
    std::string type;
    pt::datetime now;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The whole list is taken at once, so a client that subscribes during this push waits for
        // the next one.
        clients.swap(clients_);
        type = content_type_;
        now = clock_();
    }
    split_dead(clients, dead, now);
    for (waiting_client& c : dead) drop(c.connection);
    if (clients.empty()) return;

    http_header head(200);
    head.add("Content-Type", type);
    head.add_no_cache();
    // One answer for the clients whose connections carry the same answer
    // headers (those of their server, http_socket::answer_headers); a HEAD
    // request gets the header block alone.
    std::map<std::pair<std::string, bool>, std::shared_ptr<const std::string>> answers;
    // With N clients on two servers, at most four texts are built: two header sets, each with and
    // without a body.
    auto answer_for = [&](const http_socket& connection) {
        std::shared_ptr<const std::string>& answer =
            answers[std::make_pair(connection.answer_headers(), connection.head_request())];
        if (!answer) {
            std::string text = head.text() + connection.answer_headers() + "\r\n";
            if (!connection.head_request()) text.append(data, length);
            answer = std::make_shared<const std::string>(std::move(text));
        }
        return answer;
    };

    std::vector<sending_client> left;
    for (waiting_client& c : clients) {
        sending_client s;
        s.answer = answer_for(*c.connection);
        s.connection = std::move(c.connection);
        s.last_progress = steady::now();
        switch (send_more(s)) {
            case progress::done:
                drop(s.connection);  // each request is answered exactly once
                break;
            case progress::failed:
                // A failed client's connection is reset rather than finished.
                s.connection->abort();
                break;
            case progress::more:
                left.push_back(std::move(s));
                break;
        }
    }
    if (left.empty()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The count rises before the hand-over and falls only in the sender's finish, so sending()
        // never misses an answer in transit.
        sending_count_ += left.size();
        for (sending_client& s : left) to_send_.push_back(std::move(s));
        // The sender thread is started once, lazily, and lives until the destructor.
        if (!sender_.joinable()) sender_ = std::thread([this] { sender_loop(); });
    }
    wake_.notify_all();
}

void http_comet_responder::sender_loop() {
    pt::set_thread_name("comet_sender");
    std::vector<sending_client> mine;
    std::vector<pollfd> fds;
    // complete means the whole answer went out and the connection is closed normally; otherwise it
    // is reset.
    auto finish = [this](sending_client& c, bool complete) {
        if (complete) {
            drop(c.connection);
        } else if (c.connection) {
            c.connection->abort();
            c.connection.reset();
        }
        --sending_count_;
    };
    try {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                // !mine.empty() keeps the loop polling while answers are pending, even if nothing
                // new arrives.
                wake_.wait(guard, [&] { return stopping_ || drop_sending_ || !to_send_.empty() || !mine.empty(); });
                for (sending_client& s : to_send_) mine.push_back(std::move(s));
                to_send_.clear();
                if (stopping_ || drop_sending_) {
                    drop_sending_ = false;
                    // Answers handed over are moved into mine first, so a stop or close_all resets
                    // those too.
                    for (sending_client& c : mine) finish(c, false);
                    mine.clear();
                    if (stopping_) return;
                    continue;
                }
            }
            fds.clear();
            for (const sending_client& c : mine) fds.push_back(pollfd{c.connection->get_handle(), POLLOUT, 0});
            // Short steps: answers handed over meanwhile and a stop are seen soon.
            ::poll(fds.data(), fds.size(), 100);
            const auto now = steady::now();
            std::vector<sending_client> still;
            for (std::size_t i = 0; i < mine.size(); ++i) {
                sending_client& c = mine[i];
                progress p = progress::more;
                // Any event, error or hang-up included, triggers a write attempt, whose result
                // decides the outcome.
                if (fds[i].revents != 0) p = send_more(c);
                // With stall_ms 5000, an answer whose last byte went out 5 s ago is dropped, even
                // if poll just woke it.
                if (p == progress::more && now - c.last_progress >= std::chrono::milliseconds(bounds_.stall_ms)) {
                    p = progress::failed;  // the client does not read
                }
                if (p == progress::more) {
                    still.push_back(std::move(c));
                } else {
                    finish(c, p == progress::done);
                }
            }
            mine.swap(still);
        }
    } catch (...) {
        LOG_ERROR << "Long poll: the sender stopped on an unexpected error";
        // Every pending answer is reset, so sending_count_ drops back by their number.
        for (sending_client& c : mine) finish(c, false);
    }
}
