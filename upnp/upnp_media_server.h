#pragma once
// upnp_media_server: a MediaServer:1 device. The application's device fills
// in the other values.
#include "upnp/upnp_device.h"

class upnp_media_server : public upnp_device {
public:
    static constexpr const char* type = "urn:schemas-upnp-org:device:MediaServer:1";

    using upnp_device::upnp_device;
    ~upnp_media_server() override;

    std::string device_type() const override { return type; }
    // "uuid:" + uuid.
    std::string udn() const override;
};
