#include "http/http_comet_responder.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "http/http_header.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"
#include "runtime/estream.h"
#include "runtime/logger.h"

http_comet_responder::http_comet_responder(utc_clock clock)
    : clock_(clock ? std::move(clock) : system_utc_clock()), content_type_("application/octet-stream") {}

http_comet_responder::~http_comet_responder() {
    std::vector<waiting_client> clients;
    {
        std::lock_guard<std::mutex> guard(lock_);
        clients.swap(clients_);
    }
    for (waiting_client& c : clients) drop(c);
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

void http_comet_responder::drop(waiting_client& client) {
    if (!client.connection) return;
    try {
        client.connection->finish();
    } catch (pt::estream* e) {
        delete e;
    }
    client.connection.reset();
}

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
    waiting_client client;
    client.connection = ctx.take_socket();
    if (!client.connection) return;
    const int fd = client.connection->get_handle();
    if (fd >= 0) {
        timeval tv{};
        tv.tv_sec = send_timeout_ms / 1000;
        tv.tv_usec = (send_timeout_ms % 1000) * 1000;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    std::vector<waiting_client> dead;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const pt::datetime now = clock_();
        client.since = now;
        split_dead(clients_, dead, now);
        clients_.push_back(std::move(client));
    }
    for (waiting_client& c : dead) drop(c);
}

void http_comet_responder::sweep() {
    std::vector<waiting_client> dead;
    {
        std::lock_guard<std::mutex> guard(lock_);
        split_dead(clients_, dead, clock_());
    }
    if (!dead.empty()) LOG_DEBUG << "Long poll: closed " << dead.size() << " waiting client(s) without an answer";
    for (waiting_client& c : dead) drop(c);
}

void http_comet_responder::close_all() {
    std::vector<waiting_client> clients;
    {
        std::lock_guard<std::mutex> guard(lock_);
        clients.swap(clients_);
    }
    for (waiting_client& c : clients) drop(c);
}

void http_comet_responder::send_headers(waiting_client& client, const std::string& type) {
    if (client.connection) {
        http_header head(200);
        head.add("Content-Type", type);
        head.add_no_cache();
        const std::string text = head.text() + "\r\n";
        client.connection->write(text.data(), static_cast<int>(text.size()));
    }
    client.headers_sent = true;
}

void http_comet_responder::push(const char* data, std::size_t length) {
    std::vector<waiting_client> clients;
    std::vector<waiting_client> dead;
    std::string type;
    pt::datetime now;
    {
        std::lock_guard<std::mutex> guard(lock_);
        clients.swap(clients_);
        type = content_type_;
        now = clock_();
    }
    split_dead(clients, dead, now);
    for (waiting_client& c : dead) drop(c);
    for (waiting_client& c : clients) {
        try {
            if (!c.headers_sent) send_headers(c, type);
            std::size_t done = 0;
            while (done < length) {
                const int piece = length - done > (1u << 30) ? (1 << 30) : static_cast<int>(length - done);
                c.connection->write(data + done, piece);
                done += static_cast<std::size_t>(piece);
            }
            c.connection->flush();
            drop(c);  // each request is answered exactly once
        } catch (pt::estream* e) {
            delete e;  // the browser has gone
            c.connection->abort();
            c.connection.reset();
        }
    }
}
