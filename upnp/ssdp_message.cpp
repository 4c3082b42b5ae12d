/*
 * Builds the announcer's NOTIFY datagrams and sends them. Each factory fills a fresh header, line
 * by line, in the fixed order the datagram needs, using the header's own helpers for NT, NTS,
 * Server and USN. text() joins that block to the body, and send() turns any exception from the
 * socket into a logged error and false.
 */
#include "upnp/ssdp_message.h"

#include <exception>

#include "runtime/exception.h"
#include "runtime/ipmessage.h"
#include "runtime/logger.h"

ssdp_message::ssdp_message(const std::string& uuid)
    : header_(std::make_shared<ssdp_header>("NOTIFY", "*")), uuid_(uuid) {}

ssdp_message ssdp_message::make_alive(const std::string& host, const std::string& uuid, const std::string& server_token,
                                      const std::string& location, const std::string& nt, int max_age) {
    ssdp_message m(uuid);
    m.header_->add("Host", host);
    m.header_->add("Cache-Control", "max-age=" + std::to_string(max_age));
    m.header_->add("Location", location);
    m.header_->add_nt(uuid, nt);
    m.header_->add_nts(true);
    m.header_->add_server(server_token);
    m.header_->add_usn(uuid, nt);
    return m;
}

ssdp_message ssdp_message::make_byebye(const std::string& host, const std::string& uuid, const std::string& nt) {
    ssdp_message m(uuid);
    m.header_->add("Host", host);
    m.header_->add_nt(uuid, nt);
    m.header_->add_nts(false);
    m.header_->add_usn(uuid, nt);
    return m;
}

// The extra CR LF is the empty line that closes the header block.
std::string ssdp_message::text() const { return header_->text() + "\r\n" + body_; }

bool ssdp_message::send(pt::ipmessage& socket) const {
    try {
        socket.send(text());
        return true;
    } catch (pt::exception* e) {
        LOG_ERROR << "Socket error when sending notify message. Error= " << e->get_message().str();
        delete e;
    } catch (const std::exception& e) {
        LOG_ERROR << "Socket error when sending notify message. Error= " << e.what();
    }
    return false;
}
