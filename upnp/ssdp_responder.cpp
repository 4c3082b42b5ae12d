#include "upnp/ssdp_responder.h"

#include <exception>

#include "http/header.h"
#include "http/http_utils.h"
#include "runtime/exception.h"
#include "runtime/ipmsgserver.h"
#include "runtime/logger.h"
#include "upnp/upnp_constants.h"
#include "utils/str_utils.h"

namespace {

// The header block of an answer: the status line, Date and Connection of
// every HTTP answer.
class answer_header : public header {
public:
    answer_header() {
        text_ = "HTTP/1.1 200 OK\r\n";
        add("Date", format_http_date(current_time()));
        add("Connection", "close");
    }
    bool accepts_headers() const override { return true; }
};

void add_device(std::vector<std::pair<std::string, std::string>>& out, const ssdp_device_entry& device) {
    const std::string prefix = upnp::uuid_prefix + device.uuid + "::";
    out.emplace_back(device.device_type, prefix + device.device_type);
    for (const std::string& service : device.service_types) out.emplace_back(service, prefix + service);
}

}  // namespace

ssdp_responder::ssdp_responder(const ssdp_search& search, clock::time_point due) : search_(search), due_(due) {}

std::vector<std::pair<std::string, std::string>> ssdp_responder::matches(const ssdp_identity& identity,
                                                                         const std::string& st) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string& uuid = identity.root_uuid;
    const bool all = st == upnp::ssdp_all;
    if (all || st == upnp::upnp_rootdevice) {
        out.emplace_back(upnp::upnp_rootdevice, upnp::uuid_prefix + uuid + "::" + upnp::upnp_rootdevice);
        out.emplace_back(upnp::uuid_prefix + uuid, upnp::uuid_prefix + uuid);
    }
    const bool by_uuid = str_utils::starts_with(st, upnp::uuid_prefix);
    const bool by_type = str_utils::starts_with(st, upnp::urn_prefix);
    if (!all && !by_uuid && !by_type) return out;
    const std::string wanted_uuid = by_uuid ? st.substr(std::string(upnp::uuid_prefix).size()) : std::string();
    for (const ssdp_device_entry& device : identity.devices) {
        const bool match = all || (by_uuid && device.uuid == wanted_uuid) || (by_type && device.device_type == st);
        if (match) {
            add_device(out, device);
        } else if (by_type) {
            for (const std::string& service : device.service_types) {
                if (service == st) out.emplace_back(service, upnp::uuid_prefix + device.uuid + "::" + service);
            }
        }
    }
    return out;
}

std::string ssdp_responder::answer(const ssdp_identity& identity, const std::string& st, const std::string& usn,
                                   int max_age) {
    answer_header h;
    h.add_cache_max_age(max_age);
    h.add("EXT", "");
    h.add_location(identity.location);
    h.add_server(identity.server_token);
    h.add("ST", st);
    h.add("USN", usn);
    return h.text() + "\r\n";
}

bool ssdp_responder::send(pt::ipmsgserver& server, const ssdp_identity& identity, int max_age) const {
    try {
        for (const auto& m : matches(identity, search_.st)) {
            const std::string text = answer(identity, m.first, m.second, max_age);
            server.sendto(text.data(), static_cast<int>(text.size()), search_.address, search_.port);
        }
        return true;
    } catch (pt::exception* e) {
        LOG_WARN << "Error occured while answering M-SEARCH. Error= " << e->get_message().str();
        delete e;
    } catch (const std::exception& e) {
        LOG_WARN << "Error occured while answering M-SEARCH. Error= " << e.what();
    }
    return false;
}
