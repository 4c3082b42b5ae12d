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
// The printed document is kept per profile together with every value it
// was made of (the address of the answer, the profile's description values,
// each device's values, icons and services): an answer whose values are
// all the same as last time sends the kept text, any change builds it anew.
// The values are cheap to read; building and printing the XML is not.
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

private:
    std::shared_ptr<const std::string> kept_text(const std::string& profile);

    struct kept_document {
        std::string values;  // every value the text was made of
        std::shared_ptr<const std::string> text;
    };
    std::mutex lock_;
    std::map<std::string, kept_document> kept_;
};
