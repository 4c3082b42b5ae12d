/*
 * Builds and sends the answers to SSDP searches. matches() turns a search target into the (ST,
 * USN) pairs the identity answers with. answer_head() and answer_tail() build the two parts of an
 * answer's text, and answer() joins them. send() takes the head and the tails already built for a
 * target from ssdp_answer_texts and sends one datagram per tail to the searcher's address and
 * port, stopping at the first one the socket refuses.
 */
#include "upnp/ssdp_responder.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include "http/header.h"
#include "http/http_utils.h"
#include "runtime/exception.h"
#include "runtime/ipmsgserver.h"
#include "runtime/logger.h"
#include "upnp/ssdp_answer_texts.h"
#include "upnp/upnp_constants.h"
#include "utils/str_utils.h"
#include "utils/time_of_day.h"

namespace {

// The header block of an answer: the status line, Date and Connection of
// every HTTP answer (its head), or the lines that follow them (its tail).
class answer_header : public header {
public:
    // A tail starts empty, so its lines follow the head's when answer() or send() joins the two.
    explicit answer_header(bool head) {
        if (!head) return;
        text_ = "HTTP/1.1 200 OK\r\n";
        add("Date", format_http_date(current_time()));
        add("Connection", "close");
    }
    bool accepts_headers() const override { return true; }
};

// The version at the end of a type ("...:MediaServer:2" gives 2); -1 when
// it is not a number.
int type_version(const std::string& type, std::size_t colon) {
    // Rejects a missing colon, nothing after it, or more than nine characters after it, so at most
    // nine digits are summed and v stays within int.
    if (colon == std::string::npos || colon + 1 >= type.size() || type.size() - colon > 10) return -1;
    int v = 0;
    for (std::size_t i = colon + 1; i < type.size(); ++i) {
        if (type[i] < '0' || type[i] > '9') return -1;
        v = v * 10 + (type[i] - '0');
    }
    return v;
}

// Whether a device or service of type `ours` answers a search for `wanted`:
// the same type in the same version or (as UPnP 1.1 has it) a lower one.
bool type_matches(const std::string& ours, const std::string& wanted) {
    if (ours == wanted) return true;
    const std::size_t a = ours.rfind(':'), b = wanted.rfind(':');
    // Both types must have their last colon at the same place and agree on everything before it;
    // only the version after it may differ.
    if (a == std::string::npos || a != b || ours.compare(0, a, wanted, 0, b) != 0) return false;
    const int have = type_version(ours, a), asked = type_version(wanted, b);
    // A version of 0 or one that is not a number never matches unless the two strings are equal.
    // Example: ours "...:MediaServer:2" with wanted "...:MediaServer:1" gives have 2 and asked 1,
    // a match; wanted "...:3" gives no match.
    return have > 0 && asked > 0 && asked <= have;
}

}  // namespace

ssdp_responder::ssdp_responder(const ssdp_search& search, clock::time_point due, bool quiet)
    : search_(search), due_(due), quiet_(quiet) {}

std::vector<std::pair<std::string, std::string>> ssdp_responder::matches(const ssdp_identity& identity,
                                                                         const std::string& st) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string prefix = upnp::uuid_prefix;
    if (st == upnp::ssdp_all) {
        // The root device, then for every device its uuid, its type and
        // each of its service types once.
        out.emplace_back(upnp::upnp_rootdevice, prefix + identity.root_uuid + "::" + upnp::upnp_rootdevice);
        // For ssdp:all, each device adds two pairs plus one per distinct service type, after the
        // single root pair.
        for (const ssdp_device_entry& device : identity.devices) {
            const std::string udn = prefix + device.uuid;
            out.emplace_back(udn, udn);
            out.emplace_back(device.device_type, udn + "::" + device.device_type);
            std::vector<std::string> seen;
            for (const std::string& service : device.service_types) {
                // Repeated service types are skipped only within one device; the same type in two
                // devices gives one pair for each device.
                if (std::find(seen.begin(), seen.end(), service) != seen.end()) continue;
                seen.push_back(service);
                out.emplace_back(service, udn + "::" + service);
            }
        }
        return out;
    }
    if (st == upnp::upnp_rootdevice) {
        out.emplace_back(st, prefix + identity.root_uuid + "::" + st);
        return out;
    }
    if (str_utils::starts_with(st, prefix)) {
        for (const ssdp_device_entry& device : identity.devices) {
            // Only a device whose full UDN equals the target adds a pair; an unknown UUID gives an
            // empty list.
            if (prefix + device.uuid == st) out.emplace_back(st, st);
        }
        return out;
    }
    if (str_utils::starts_with(st, upnp::urn_prefix)) {
        for (const ssdp_device_entry& device : identity.devices) {
            bool match = type_matches(device.device_type, st);
            for (const std::string& service : device.service_types) match = match || type_matches(service, st);
            // One pair per device, however many of its types match; ST repeats the version that
            // was asked for, not the device's own.
            if (match) out.emplace_back(st, prefix + device.uuid + "::" + st);
        }
    }
    return out;
}

std::string ssdp_responder::answer(const ssdp_identity& identity, const std::string& st, const std::string& usn,
                                   int max_age) {
    return answer_head(max_age) + answer_tail(identity, st, usn);
}

std::string ssdp_responder::answer_head(int max_age) {
    answer_header h(true);
    h.add_cache_max_age(max_age);
    return h.text();
}

std::string ssdp_responder::answer_tail(const ssdp_identity& identity, const std::string& st, const std::string& usn) {
    answer_header h(false);
    h.add("EXT", "");
    h.add_location(identity.location);
    h.add_server(identity.server_token);
    h.add("ST", st);
    h.add("USN", usn);
    // The empty line ends the header block.
    return h.text() + "\r\n";
}

int ssdp_responder::send(pt::ipmsgserver& server, ssdp_answer_texts& texts, std::string& datagram,
                         std::string& reason) const {
    try {
        const std::vector<std::string>& all = texts.tails(search_.st);
        const std::string& head = texts.head(current_time());
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The datagram buffer is reused for each answer: the shared head, then that answer's
            // tail.
            datagram.assign(head).append(all[i]);
            if (server.send_now(datagram.data(), static_cast<int>(datagram.size()), search_.address, search_.port) <
                0) {
                const int err = errno;
                reason =
                    err == EAGAIN || err == EWOULDBLOCK ? "the socket's send buffer is full" : format_system_error(err);
                // Counts the answers not sent, the refused one included: with five tails and a
                // refusal at index 2, three are left.
                return static_cast<int>(all.size() - i);
            }
        }
    } catch (pt::exception* e) {
        // After an exception is logged, send() returns 0, the same as when every answer was sent.
        LOG_WARN << "Error occured while answering M-SEARCH. Error= " << e->get_message().str();
        delete e;
    } catch (const std::exception& e) {
        LOG_WARN << "Error occured while answering M-SEARCH. Error= " << e.what();
    }
    return 0;
}
