/*
 * Adds one TCP port mapping on a UPnP gateway. The gateway is taken either from the stored
 * description address or from SSDP discovery. The gateway is then asked to map the same external
 * and internal port to this computer's address on its network. Each failure writes a reason into
 * `error` and returns false.
 */
#include "web/igd_client.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include "runtime/logger.h"

bool igd_client::add_port_mapping(int port, const std::string& description, std::string& error) const {
    UPNPUrls urls{};
    IGDdatas data{};
    // The library writes this computer's address on the gateway's network here; zeroing it keeps
    // it a terminated string.
    char lan_address[64] = {0};
    if (!description_url_.empty()) {
        if (UPNP_GetIGDFromUrl(description_url_.c_str(), &urls, &data, lan_address, sizeof lan_address) == 0) {
            error = "the gateway's description cannot be read";
            return false;
        }
    } else {
        int discover_error = 0;
        // Discovery uses IPv4, the default local port and a multicast TTL of 2, and waits
        // discovery_delay_ms for answers.
        UPNPDev* devices = upnpDiscover(discovery_delay_ms, nullptr, nullptr, 0, 0, 2, &discover_error);
        if (devices == nullptr) {
            error = "no UPnP device answered";
            return false;
        }
        const int found = UPNP_GetValidIGD(devices, &urls, &data, lan_address, sizeof lan_address);
        freeUPNPDevlist(devices);
        // Only the results 1 and 2 are used. Any other non-zero result has still filled `urls`, so
        // they are freed before returning.
        if (found != 1 && found != 2) {
            if (found != 0) FreeUPNPUrls(&urls);
            error = "no internet gateway device found";
            return false;
        }
    }
    const std::string port_text = std::to_string(port);
    const int result = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, port_text.c_str(),
                                           port_text.c_str(), lan_address, description.c_str(), "TCP", nullptr, "0");
    FreeUPNPUrls(&urls);
    if (result != UPNPCOMMAND_SUCCESS) {
        const char* text = strupnperror(result);
        error =
            "the gateway refused the mapping (" + std::to_string(result) + (text ? std::string(" ") + text : "") + ")";
        return false;
    }
    LOG_INFO << "Port " << port << " mapped to " << lan_address << " on the internet gateway device";
    return true;
}
