#pragma once
// upnp_server: the root of the UPnP device side. It holds the devices (the
// MediaServer), chooses the address every announcement and URL carries,
// owns the UPnP HTTP server and the SSDP server, starts, stops and restarts
// them (also when the machine's addresses change), and builds the URLs that
// descriptions and DIDL-Lite carry.
//
// Use (the host):
//   upnp_server s;
//   s.set_allowed_ips(...); s.set_forced_address(...); s.set_upnp_ports(...);
//   s.add_device(std::move(media_server), true);   // root device
//   s.add_handler_factory(...);                    // the download handler
//   if (!s.start()) ...fatal...
//   ... s.restart() after a settings change ...
//   s.signal(); s.waitfor(); (or just destroy it)
//
// create_servers:
//   1. the address: network/forced_local_ip when it is a dotted IPv4
//      address, else the first interface that is up and not loopback
//      (getifaddrs; never the host name's look-up), else 127.0.0.1; a forced
//      value that is no address logs a warning and is not used. Logged "IP
//      Address is <a.b.c.d>".
//   2. the UPnP HTTP server, bound to the first free port of upnp_ports
//      ("Could not bind UPNP HTTP server to ports <list>", fatal, false);
//   3. every device started ("Could not start device <name>", fatal,
//      false); a failure stops what was built;
//   4. the HTTP server's thread and the SSDP server (its announcer starts
//      with a bye-bye cycle) start; start_time = now.
// stop_servers: the SSDP server and the HTTP server are signalled at once,
// then every device's stop runs while the SSDP server sends its final
// bye-bye cycle and the HTTP server stops its workers; both are waited for
// and deleted. signal_servers only signals (the address watch too), for an
// owner that tells every server of the process to stop before it waits for
// any.
// Restarts are serialised: start, restart, stop_servers and the address
// watch never run two at a time.
//
// Address watch (the server's own thread, ip_address_monitor): after an
// address event has settled, a restart ("IP address changed. Restarting
// UPNP server") runs only when the address the server would choose now
// differs from the one it announces, or when the servers are down (a
// failed restart).
//
// URL builders, get_uuid, get_server_token, find_device, allowed_ips may be
// called from any thread at any time: they read an immutable snapshot of
// the address and port (swapped whole at each start), never the HTTP
// server object. The device list is fixed before start.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/handler_route.h"
#include "http/http_server_settings.h"
#include "platform/ip_address_monitor.h"
#include "runtime/ippeerinfo.h"
#include "runtime/published.h"
#include "upnp/ssdp_settings.h"
#include "utils/str_utils.h"

class didl_object;
class handler;
class ssdp_server;
class upnp_device;
class upnp_http_server;
class upnp_service;

class upnp_server : public ip_address_monitor {
public:
    using handler_factory = std::function<std::unique_ptr<handler>(upnp_server*)>;
    using address_source = std::function<std::string(const std::string& forced_address)>;

    upnp_server();
    ~upnp_server() override;
    upnp_server(const upnp_server&) = delete;
    upnp_server& operator=(const upnp_server&) = delete;

    // Settings; they take effect at the next start or restart (the allowed
    // list at once; the SSDP socket's filter, which drops the searches of
    // senders outside it in the kernel, follows it within
    // ssdp_settings::allowed_check_ms).
    void set_allowed_ips(const string_list& allowed);
    // Where the allowed list is read from at each check (the published
    // configuration); replaces a list set before. Null: an empty list.
    using allowed_source = std::function<std::shared_ptr<const string_list>()>;
    void set_allowed_ips_source(allowed_source source);
    void set_forced_address(const std::string& address);
    void set_upnp_ports(const string_list& ports);
    // The SSDP group, port and timings (the address and the allowed list are
    // filled in by the server).
    void set_ssdp_settings(const ssdp_settings& settings);
    void set_http_settings(const http_server_settings& settings);
    // Where the local address comes from (tests); null: the interfaces.
    void set_address_source(address_source source);

    // Before start: the device (owned); the root device names the server
    // (uuid, Server token).
    upnp_device* add_device(std::unique_ptr<upnp_device> device, bool root);
    // Before start: a handler the UPnP HTTP server gets after the
    // description and service handlers, made anew for every HTTP server.
    void add_handler_factory(handler_factory factory);

    // "Starting UPNP server"; create_servers, then the address watch
    // ("Launching IP address change watcher").
    bool start();
    bool create_servers();
    void stop_servers();
    void signal_servers();
    // "UPNP server being restarted", stop_servers, create_servers, "UPNP
    // server restart completed".
    bool restart();
    void on_address_changed() override;

    // The root device's uuid and Server token (model name "/" model
    // number); "" without root device.
    std::string get_uuid() const;
    std::string get_server_token() const;
    // The announced address with the bound port of the UPnP HTTP server (0
    // when there is none); its asstring(true) is the "host text".
    std::shared_ptr<pt::ippeerinfo> get_peer_info() const;
    pt::ipaddress get_local_address() const;
    int get_port() const;
    // The routes of the running UPnP HTTP server, in the order they are
    // tried; none while it does not run.
    std::vector<handler_route> http_routes();
    // Seconds since 1970 of the end of the last successful create_servers; 0 before.
    int64_t get_start_time() const;
    bool servers_running() const;

    // "http://<host text>/description.xml".
    std::string get_description_url() const;
    // "http://<host text>/download/file/<uuid>/<profile>/<id>/<file name>",
    // id and name percent-encoded.
    std::string get_resource_url(const std::string& uuid, const std::string& profile, const didl_object& object) const;
    // "http://<host text>/download/thumb/<uuid>/<profile>/<id>".
    std::string get_thumbnail_url(const std::string& uuid, const std::string& profile, const didl_object& object) const;
    // Resource kind 2 (subtitles): ".../download/subtitles/<uuid>/<profile>/<id>/<name>.srt";
    // "" for other kinds.
    std::string get_subtitle_url(const std::string& uuid, const std::string& profile, int resource_kind,
                                 const didl_object& object) const;
    // "DIDL: <text>" at debug level when DIDL logging is on.
    void log_didl(const std::string& text) const;

    upnp_device* find_device(const std::string& uuid) const;
    // The first service of that device (in service order) of class T.
    template <class T>
    T* find_service(const std::string& uuid) const;
    const std::vector<std::unique_ptr<upnp_device>>& devices() const { return devices_; }

    // The UPnP allowed-address list (never null).
    std::shared_ptr<const string_list> allowed_ips() const;
    const std::vector<handler_factory>& handler_factories() const { return factories_; }

protected:
    bool address_change_pending() override;

private:
    // The snapshot every URL is built from.
    struct endpoint {
        pt::ipaddress address;
        int port = 0;
        std::string host_text;  // "a.b.c.d:port", or "a.b.c.d" without port
    };
    std::string choose_address() const;
    void stop_servers_locked();
    bool create_servers_locked();
    std::shared_ptr<const endpoint> current_endpoint() const;
    void set_endpoint(pt::ipaddress address, int port);

    mutable std::mutex settings_lock_;
    std::string forced_address_;
    string_list upnp_ports_{"5000-5999"};
    ssdp_settings ssdp_settings_;
    http_server_settings http_settings_;
    address_source address_source_;
    allowed_source allowed_source_;

    std::recursive_mutex restart_lock_;
    std::unique_ptr<upnp_http_server> http_server_;
    std::unique_ptr<ssdp_server> ssdp_server_;
    std::atomic<bool> running_{false};

    // Read for every resource address of every answer.
    pt::published<endpoint> endpoint_{std::make_shared<const endpoint>()};
    std::atomic<int64_t> start_time_{0};

    std::vector<std::unique_ptr<upnp_device>> devices_;
    upnp_device* root_device_ = nullptr;
    std::vector<handler_factory> factories_;
};

#include "upnp/upnp_device.h"
#include "upnp/upnp_service.h"

template <class T>
T* upnp_server::find_service(const std::string& uuid) const {
    upnp_device* device = find_device(uuid);
    if (device == nullptr) return nullptr;
    for (const auto& s : device->services()) {
        if (T* found = dynamic_cast<T*>(s.get())) return found;
    }
    return nullptr;
}
