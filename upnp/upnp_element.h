#pragma once
// upnp_element: what every part of the UPnP device side carries: the UPnP
// server it belongs to (devices, services, handlers, the worker threads).
class upnp_server;

class upnp_element {
public:
    explicit upnp_element(upnp_server* server) : server_(server) {}
    virtual ~upnp_element() = default;

    upnp_server* get_server() const { return server_; }
    // True when the server is set; otherwise logs, at fatal level, "UPNP
    // server not defined!" and returns false.
    bool check_server() const;

protected:
    upnp_server* server_;
};
