/*
 * Keeps a device's services: add_service gives each one its device and appends it, and the
 * destructor stops every service's event threads before deleting the services.
 */
#include "upnp/upnp_device.h"

#include "upnp/upnp_service.h"

upnp_device::upnp_device(upnp_server* server, const std::string& uuid) : upnp_element(server), uuid_(uuid) {}

upnp_device::~upnp_device() {
    // The event threads read the services' values: they end first.
    for (auto& s : services_) s->stop_events();
    services_.clear();
}

upnp_service* upnp_device::add_service(std::unique_ptr<upnp_service> service) {
    if (!service) return nullptr;
    service->set_device(this);
    services_.push_back(std::move(service));
    return services_.back().get();
}
