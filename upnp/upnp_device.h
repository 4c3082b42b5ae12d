#pragma once
// upnp_device: a UPnP device: its identity (uuid), the values of its
// device description, its services and icons, and the hooks the UPnP
// server calls when it starts and stops its servers.
//
// The device owns its services. Their order (add_service) is the order of
// the serviceList of the description and of the SSDP messages. Destroying
// the device stops the services' event threads, then deletes the services.
//
// The description's revision tells whoever keeps a document made of the
// device's values (handler_description) when it must be made anew: a
// device raises it (description_changed) whenever one of its values may
// have changed, and a device whose values come from elsewhere (the
// configuration, say) folds that source's changes into it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/upnp_download_info.h"
#include "upnp/upnp_element.h"
#include "upnp/upnp_icon.h"

class upnp_service;

class upnp_device : public upnp_element {
public:
    upnp_device(upnp_server* server, const std::string& uuid);
    ~upnp_device() override;
    upnp_device(const upnp_device&) = delete;
    upnp_device& operator=(const upnp_device&) = delete;

    // Called by the UPnP server when it creates its servers (false: the
    // start fails) and when it stops them (also when start was not called).
    virtual bool start() = 0;
    virtual void stop() = 0;

    virtual std::string uuid() const { return uuid_; }
    virtual std::string device_type() const = 0;
    virtual std::string friendly_name() const = 0;
    virtual std::string manufacturer() const = 0;
    virtual std::string manufacturer_url() const = 0;
    virtual std::string model_description() const = 0;
    virtual std::string model_name() const = 0;
    virtual std::string model_url() const = 0;
    virtual std::string model_number() const = 0;
    virtual std::string serial_number() const = 0;
    virtual std::string udn() const = 0;
    virtual std::string presentation_url() const = 0;
    virtual std::string photo_root_id() const = 0;
    virtual std::string music_root_id() const = 0;
    virtual std::string video_root_id() const = 0;
    virtual void get_icons(std::vector<upnp_icon>& icons) const = 0;
    // Fills info for the icon of that name; leaves it untouched (nothing to
    // send) when there is none.
    virtual void get_icon_download_info(const std::string& profile, const std::string& icon_name,
                                        upnp_download_info& info) = 0;

    // Takes the service, tells it its device and appends it; returns it
    // (null for null).
    upnp_service* add_service(std::unique_ptr<upnp_service> service);
    const std::vector<std::unique_ptr<upnp_service>>& services() const { return services_; }

    // A number that differs from every number given before it whenever a
    // value above (the description's values, icons and services) may
    // have changed since. Any thread.
    virtual uint64_t description_revision() const { return revision_.load(); }

protected:
    // Raises the revision: called after a value of the description changed.
    void description_changed() { ++revision_; }

    std::string uuid_;

private:
    std::vector<std::unique_ptr<upnp_service>> services_;
    std::atomic<uint64_t> revision_{0};
};
