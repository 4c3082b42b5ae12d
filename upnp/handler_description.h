#pragma once
// handler_description: GET "/description.xml" (exactly; the query does not
// count) on the UPnP HTTP server: the device description of every device
// of the UPnP server, adapted to the client's renderer profile.
//
//   <root xmlns:dlna="urn:schemas-dlna-org:device-1-0"
//         xmlns="urn:schemas-upnp-org:device-1-0" xmlns:av="urn:schemas-sony-com:av">
//     <specVersion><major>1</major><minor>0</minor></specVersion>
//     <URLBase>http://<address>:<port>/</URLBase>
//     <device> dlna:X_DLNADOC DMS-1.50 and M-DMS-1.50, UDN, friendlyName,
//       manufacturer, manufacturerURL, modelName, modelNumber, modelURL,
//       deviceType, modelDescription, serialNumber (empty), UPC (empty),
//       presentationURL, iconList (only with icons), serviceList,
//       av:standardCDS 5.0, av:photoRoot, av:musicRoot, av:videoRoot
//     </device>
//   </root>
// A client of the profile named exactly "xbox" sees friendlyName + ":1" and
// modelName "Windows Media Connect"; for any other profile its description
// values (model name, model number, manufacturer) replace the device's
// where they are not empty.
//
// The answer: 200, Server (when there is a token), Last-Modified = the
// start of the UPnP server's current run, the document with two-space
// indentation, Content-Type of ".xml" with ";charset=utf-8".
//
// The printed document is kept per client profile, with what else it was
// made of: the renderer profiles (their description values) and each
// device's description revision (upnp_device.h: it rises whenever a value,
// icon or service it shows may have changed, a setting among them). An
// answer whose profile finds a document made of the current ones sends the
// kept text; any change builds it anew and replaces the profile's
// document. Reading those is a few loads; building and printing the XML is
// not. The address and port (URLBase) stay for the handler's life: each
// run of the UPnP HTTP server has a handler of its own. At most max_kept
// documents are kept (one per profile that clients were found to be), the
// one used longest ago going first.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "upnp/upnp_handler.h"

class TiXmlDocument;

class handler_description : public upnp_handler {
public:
    explicit handler_description(upnp_server* server);
    ~handler_description() override;

    // GET "/description.xml", the address right, reading; answered from
    // memory (on the server's accept thread, http/memory_answer.h).
    void register_routes(std::vector<handler_route>& routes) override;
    void process(http_request_context& ctx) override;

    // The document for a client of that profile (a name of the profiles).
    static void build(upnp_server& server, const std::string& profile, TiXmlDocument& doc);
    // The document as sent (printed with two-space indentation, UTF-8): the
    // kept text when nothing it is made of changed.
    std::string document_text(const std::string& profile);

    static constexpr std::size_t max_kept = 32;

private:
    std::shared_ptr<const std::string> kept_text(const std::string& profile);

    // What a document is made of, besides its profile.
    struct made_of {
        std::shared_ptr<const void> profiles;  // held: its address names no other set meanwhile
        std::vector<uint64_t> revisions;       // of each device, in order
        bool operator==(const made_of& o) const { return profiles == o.profiles && revisions == o.revisions; }
    };
    void read_source(made_of& out) const;
    struct kept_document {
        std::string profile;
        made_of source;
        std::shared_ptr<const std::string> text;
    };
    std::mutex lock_;
    std::list<kept_document> kept_;  // used last first
};
