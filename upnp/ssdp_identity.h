#pragma once
// What the SSDP side announces and answers with: the root device's uuid,
// the product token of the Server header, the description URL and every
// device with its services, in list order.
//
// The UPnP server builds one when it creates its servers and hands it to
// the SSDP server as an immutable snapshot (std::shared_ptr<const ...>):
// the SSDP threads never reach back into the UPnP server, so a restart or a
// shutdown cannot leave them reading an object that is gone, and every
// datagram of one server's life names the same address.
#include <string>
#include <vector>

struct ssdp_device_entry {
    std::string uuid;
    std::string device_type;                 // "urn:schemas-upnp-org:device:MediaServer:1"
    std::vector<std::string> service_types;  // in service order
};

struct ssdp_identity {
    std::string root_uuid;     // without "uuid:"
    std::string server_token;  // "Korvelandine/1.0": the last word of the Server header
    std::string location;      // "http://<address>:<port>/description.xml"
    std::vector<ssdp_device_entry> devices;
};
