#pragma once
// A small UPnP control point for the tests of the running program: it finds
// a MediaServer by SSDP on the loopback multicast group, reads its
// description and browses its ContentDirectory with SOAP, the way a
// renderer does, over real sockets.
#include <cstdint>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "tests/support/http_client.h"
#include "tests/upnp/udp_test_socket.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace kr_test {

struct didl_entry {
    std::string id;
    std::string title;
    bool container = false;
    std::string resource;  // the first res URL of an item
};

class control_point {
public:
    // Sends M-SEARCH for MediaServer:1 until a device of that uuid answers
    // (within timeout_ms); its LOCATION, "" when none did.
    std::string discover(const std::string& uuid, int timeout_ms = 20000) {
        udp_test_socket searcher;
        const std::string search =
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
            "ST: urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            searcher.send_to(search, "239.255.255.250", 1900);
            for (const udp_test_socket::datagram& d : searcher.receive_some(8, 1500)) {
                if (d.text.rfind("HTTP/1.1 200", 0) != 0) continue;
                if (header(d.text, "usn").find(uuid) == std::string::npos) continue;
                location = header(d.text, "location");
                return location;
            }
        }
        return std::string();
    }

    // A header of a datagram by its name in lower case (names compare
    // without case, as HTTP has them); "" when absent.
    static std::string header(const std::string& text, const std::string& name) {
        std::size_t at = text.find("\r\n");
        while (at != std::string::npos) {
            const std::size_t begin = at + 2;
            const std::size_t end = text.find("\r\n", begin);
            const std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos && str_utils::to_lower(line.substr(0, colon)) == name) {
                return str_utils::trim(line.substr(colon + 1), ' ');
            }
            at = end;
        }
        return std::string();
    }

    // Reads the description at `location`; false when it is not the
    // device's. Fills port, friendly_name, udn and the ContentDirectory's
    // control path.
    bool read_description() {
        const std::string prefix = "http://127.0.0.1:";
        if (location.rfind(prefix, 0) != 0) return false;
        const std::size_t slash = location.find('/', prefix.size());
        port = static_cast<uint16_t>(std::stoi(location.substr(prefix.size(), slash - prefix.size())));
        description = http_exchange(port, get_request(location.substr(slash)));
        if (description.status != 200) return false;
        TiXmlDocument doc;
        if (!xml_parse_bytes(doc, description.body)) return false;
        const TiXmlElement* device = xml_find_element(doc.RootElement(), "device");
        friendly_name = xml_get_text(xml_find_element(device, "friendlyName"), "", true);
        udn = xml_get_text(xml_find_element(device, "UDN"), "", true);
        const TiXmlElement* list = xml_find_element(device, "serviceList");
        for (const TiXmlElement* s = list ? list->FirstChildElement("service") : nullptr; s;
             s = s->NextSiblingElement("service")) {
            if (xml_get_text(xml_find_element(s, "serviceType"), "", true).find(":ContentDirectory:") !=
                std::string::npos) {
                cds_control = xml_get_text(xml_find_element(s, "controlURL"), "", true);
            }
        }
        return !cds_control.empty();
    }

    // BrowseDirectChildren of an object; false on an error answer.
    bool browse(const std::string& id, std::vector<didl_entry>& out) {
        const http_reply reply = browse_reply(id);
        if (reply.status != 200) return false;
        TiXmlDocument soap;
        if (!xml_parse_bytes(soap, reply.body)) return false;
        const TiXmlElement* result = nullptr;
        for (const TiXmlNode* n = soap.RootElement(); n && !result; n = n->FirstChildElement()) {
            const TiXmlElement* e = n->ToElement();
            if (e && e->FirstChildElement("Result")) result = e->FirstChildElement("Result");
        }
        if (!result) return false;
        TiXmlDocument didl;
        if (!xml_parse_text(didl, xml_get_text(result, "", true))) return false;
        for (const TiXmlElement* e = didl.RootElement() ? didl.RootElement()->FirstChildElement() : nullptr; e;
             e = e->NextSiblingElement()) {
            didl_entry entry;
            entry.id = xml_get_attribute(e, "id", "");
            entry.container = std::string(e->Value()) == "container";
            entry.title = xml_get_text(e->FirstChildElement("dc:title"), "", true);
            entry.resource = xml_get_text(e->FirstChildElement("res"), "", true);
            out.push_back(entry);
        }
        return true;
    }

    // A request of a ContentDirectory action with these arguments, as a
    // control point sends it to the control URL of the description.
    std::string soap_request(const std::string& action, const std::string& args) const {
        const std::string type = "urn:schemas-upnp-org:service:ContentDirectory:1";
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
            action + " xmlns:u=\"" + type + "\">" + args + "</u:" + action + "></s:Body></s:Envelope>";
        const std::string path = cds_control.rfind("http", 0) == 0
                                     ? cds_control.substr(cds_control.find('/', cds_control.find("//") + 2))
                                     : cds_control;
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPACTION: \"" + type + "#" + action +
               "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }

    // The arguments of a Browse of an object (flag BrowseDirectChildren or
    // BrowseMetadata), everything at once.
    static std::string browse_args(const std::string& id, const std::string& flag) {
        return "<ObjectID>" + id + "</ObjectID><BrowseFlag>" + flag +
               "</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
               "<SortCriteria></SortCriteria>";
    }

    // The answer to a BrowseDirectChildren of an object, as it came.
    http_reply browse_reply(const std::string& id) {
        return http_exchange(port, soap_request("Browse", browse_args(id, "BrowseDirectChildren")));
    }

    // Every item below the object (breadth first, at most max_browses requests).
    std::vector<didl_entry> all_items(const std::string& root = "0", int max_browses = 200) {
        std::vector<didl_entry> items;
        std::vector<std::string> queue{root};
        for (std::size_t i = 0; i < queue.size() && static_cast<int>(i) < max_browses; ++i) {
            std::vector<didl_entry> children;
            if (!browse(queue[i], children)) continue;
            for (const didl_entry& c : children) {
                if (c.container) {
                    queue.push_back(c.id);
                } else {
                    items.push_back(c);
                }
            }
        }
        return items;
    }

    std::string location;
    uint16_t port = 0;
    http_reply description;
    std::string friendly_name;
    std::string udn;
    std::string cds_control;
};

}  // namespace kr_test
