/*
 * Runs the UPnP side's lifecycle: settings are copied out under one mutex, an address is chosen,
 * the HTTP server bound, the devices started, and SSDP launched with an identity listing every
 * device and its service types. Builds, stops and restarts hold a recursive mutex, so one
 * stop-and-rebuild runs at a time. Every URL is built from an endpoint snapshot that set_endpoint
 * replaces whole, so a reader on any thread sees the old or the new address and port, never a mix.
 */
#include "upnp/upnp_server.h"

#include <sched.h>

#include <algorithm>

#include "http/access_control.h"
#include "http/http_request_context.h"
#include "http/http_utils.h"
#include "platform/local_address.h"
#include "runtime/logger.h"
#include "sdk/didl_logging.h"
#include "sdk/didl_object.h"
#include "upnp/ssdp_identity.h"
#include "upnp/ssdp_server.h"
#include "upnp/upnp_http_server.h"
#include "utils/path_utils.h"

namespace {

// The UPnP server reads SOAP requests of a few kilobytes; nothing else it
// serves has a body. A bigger body is refused (400) before it is read.
constexpr int64_t max_upnp_body_bytes = 64 * 1024;

// The description documents are answered on the accept threads
// (http/memory_answer.h): two, where the process may run on two cores.
int upnp_accept_threads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // sched_getaffinity counts the cores this process may run on; if it fails, one core is
    // assumed. The clamp keeps the result in 1..2: 8 cores give 2 accept threads, 1 core gives 1.
    const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::clamp(cores, 1, 2);
}

}  // namespace

upnp_server::upnp_server() {
    // These defaults are set before any set_http_settings call, which replaces the whole struct,
    // these two values included.
    http_settings_.limits.max_body_bytes = max_upnp_body_bytes;
    http_settings_.accept_threads = upnp_accept_threads();
    set_endpoint(pt::ipaddress(127, 0, 0, 1), 0);
}

upnp_server::~upnp_server() {
    // The address watch thread is stopped first, so no restart can begin while the servers are
    // torn down.
    signal();
    waitfor();
    stop_servers();
    // Devices stop their services' event threads before deleting them.
    root_device_ = nullptr;
    devices_.clear();
}

void upnp_server::set_allowed_ips(const string_list& allowed) {
    // The list is copied once into an immutable shared snapshot; the source hands out that same
    // pointer at every check, so readers never copy the list.
    std::shared_ptr<const string_list> list = std::make_shared<const string_list>(allowed);
    set_allowed_ips_source([list] { return list; });
}

void upnp_server::set_allowed_ips_source(allowed_source source) {
    std::lock_guard<std::mutex> guard(settings_lock_);
    allowed_source_ = std::move(source);
}

std::shared_ptr<const string_list> upnp_server::allowed_ips() const {
    allowed_source source;
    {
        std::lock_guard<std::mutex> guard(settings_lock_);
        // The function object is copied under the lock and called outside it, so a slow source
        // never blocks the setters.
        source = allowed_source_;
    }
    std::shared_ptr<const string_list> list = source ? source() : nullptr;
    // A missing source and a source returning null both yield a fresh empty list, so callers may
    // dereference the result.
    return list ? list : std::make_shared<const string_list>();
}

void upnp_server::set_forced_address(const std::string& address) {
    std::lock_guard<std::mutex> guard(settings_lock_);
    forced_address_ = address;
}

void upnp_server::set_upnp_ports(const string_list& ports) {
    std::lock_guard<std::mutex> guard(settings_lock_);
    upnp_ports_ = ports;
}

void upnp_server::set_ssdp_settings(const ssdp_settings& settings) {
    std::lock_guard<std::mutex> guard(settings_lock_);
    ssdp_settings_ = settings;
}

void upnp_server::set_http_settings(const http_server_settings& settings) {
    std::lock_guard<std::mutex> guard(settings_lock_);
    http_settings_ = settings;
}

void upnp_server::set_address_source(address_source source) {
    std::lock_guard<std::mutex> guard(settings_lock_);
    address_source_ = std::move(source);
}

upnp_device* upnp_server::add_device(std::unique_ptr<upnp_device> device, bool root) {
    // A null device is ignored and null returned, leaving the root unchanged.
    if (!device) return nullptr;
    devices_.push_back(std::move(device));
    if (root) root_device_ = devices_.back().get();
    return devices_.back().get();
}

void upnp_server::add_handler_factory(handler_factory factory) {
    if (factory) factories_.push_back(std::move(factory));
}

std::shared_ptr<const upnp_server::endpoint> upnp_server::current_endpoint() const { return endpoint_.get(); }

void upnp_server::set_endpoint(pt::ipaddress address, int port) {
    auto e = std::make_shared<endpoint>();
    e->address = address;
    e->port = port;
    e->host_text = pt::iptostring(address).str();
    if (port != 0) e->host_text += ":" + std::to_string(port);
    endpoint_.set(std::move(e));
}

std::string upnp_server::choose_address() const {
    std::string forced;
    address_source source;
    {
        std::lock_guard<std::mutex> guard(settings_lock_);
        forced = forced_address_;
        source = address_source_;
    }
    // A source, when set, replaces the interface look-up; both receive the forced text and return
    // the address to use, as text.
    const std::string chosen = source ? source(forced) : platform::local_ipv4_address(forced);
    return chosen;
}

bool upnp_server::start() {
    LOG_INFO << "Starting UPNP server";
    if (!create_servers()) return false;
    LOG_VERBOSE << "Launching IP address change watcher";
    ip_address_monitor::start();
    return true;
}

bool upnp_server::create_servers() {
    // Holding restart_lock_ for the whole build keeps a stop, a restart or an address-triggered
    // restart from interleaving with it.
    std::lock_guard<std::recursive_mutex> guard(restart_lock_);
    return create_servers_locked();
}

bool upnp_server::create_servers_locked() {
    // Building over running servers stops them first, so calling create_servers twice leaves one
    // set of servers, not two.
    if (http_server_ || ssdp_server_) stop_servers_locked();
    std::string forced;
    string_list ports;
    ssdp_settings ssdp;
    http_server_settings http;
    {
        // Settings are copied out and the lock released before anything is bound or started, so
        // setters never wait on network work; later changes apply at the next build.
        std::lock_guard<std::mutex> guard(settings_lock_);
        forced = forced_address_;
        ports = upnp_ports_;
        ssdp = ssdp_settings_;
        http = http_settings_;
    }

    // 1. The address.
    const std::string chosen = choose_address();
    pt::ipaddress address = parse_ipv4_literal(chosen);
    // A chosen text that does not parse as IPv4, such as a host name, falls back to loopback
    // 127.0.0.1.
    if (address == pt::ipnone) address = pt::ipaddress(127, 0, 0, 1);
    // A forced value that came back different was rejected by the address choice; the warning
    // names the address used instead.
    if (!forced.empty() && chosen != forced) {
        LOG_WARN << "The forced local address \"" << forced << "\" is not an IPv4 address; using "
                 << pt::iptostring(address).str();
    }
    LOG_INFO << "IP Address is " << pt::iptostring(address).str();
    // Port 0 here: any URL built during binding carries the address alone.
    set_endpoint(address, 0);

    // 2. The HTTP server on the first free port.
    LOG_VERBOSE << "Creating HTTP and SSDP servers for UPNP";
    http_server_ = std::make_unique<upnp_http_server>(this, http);
    LOG_VERBOSE << "Binding HTTP server for UPNP";
    // On failure everything built so far is stopped, so no half-built server stays behind.
    if (!http_server_->bind(ports)) {
        LOG_FATAL << "Could not bind UPNP HTTP server to ports " << str_utils::join(ports, ";");
        stop_servers_locked();
        return false;
    }
    // From here on, URLs and the SSDP location carry the bound port, which is why the identity
    // below is built after this step.
    set_endpoint(address, http_server_->get_port());

    // 3. The devices.
    LOG_VERBOSE << "Starting UPNP devices";
    for (const auto& device : devices_) {
        LOG_VERBOSE << "Starting device " << device->friendly_name();
        // Devices start once the port is known; one failure stops every device and the HTTP server
        // again.
        if (!device->start()) {
            LOG_FATAL << "Could not start device " << device->friendly_name();
            stop_servers_locked();
            return false;
        }
    }

    // 4. The threads.
    auto identity = std::make_shared<ssdp_identity>();
    // The identity is a snapshot: root uuid, Server token, description URL and, per device, its
    // uuid, type and service types in service order.
    identity->root_uuid = get_uuid();
    identity->server_token = get_server_token();
    identity->location = get_description_url();
    for (const auto& device : devices_) {
        ssdp_device_entry entry{device->uuid(), device->device_type(), {}};
        for (const auto& service : device->services()) entry.service_types.push_back(service->service_type());
        identity->devices.push_back(std::move(entry));
    }
    ssdp.interface_address = address;
    // The listener checks each sender against these sets, read from the
    // list every allowed_check_ms (not the list's text for each datagram).
    ssdp.allowed_sets = [this] { return allowed_ip_masks(*allowed_ips(), std::string()); };
    ssdp_server_ = std::make_unique<ssdp_server>(std::shared_ptr<const ssdp_identity>(identity), ssdp);

    LOG_VERBOSE << "Starting HTTP server for UPNP";
    // Threads start only after every step has succeeded, so a failed build never leaves a running
    // thread.
    http_server_->start();
    LOG_VERBOSE << "Starting SSDP server for UPNP";
    ssdp_server_->start();
    start_time_.store(current_time());
    running_.store(true);
    return true;
}

void upnp_server::stop_servers() {
    std::lock_guard<std::recursive_mutex> guard(restart_lock_);
    stop_servers_locked();
}

void upnp_server::signal_servers() {
    signal();  // the address watch
    std::lock_guard<std::recursive_mutex> guard(restart_lock_);
    // The lock keeps a concurrent stop from resetting the server pointers while they are being
    // signalled.
    if (ssdp_server_) ssdp_server_->signal();
    if (http_server_) http_server_->signal();
}

void upnp_server::stop_servers_locked() {
    running_.store(false);
    // Both servers hear of the stop first, so that they end side by side:
    // the HTTP server stops its workers while the SSDP server sends its
    // final bye-bye, and the devices stop meanwhile.
    if (ssdp_server_) ssdp_server_->signal();
    if (http_server_) http_server_->signal();
    for (const auto& device : devices_) device->stop();
    if (ssdp_server_) {
        ssdp_server_->waitfor();
        ssdp_server_.reset();
    }
    if (http_server_) {
        http_server_->waitfor();
        http_server_.reset();
    }
    const auto e = current_endpoint();
    // The port is dropped from the snapshot while the address is kept, so URLs built while the
    // servers are down carry no stale port.
    set_endpoint(e->address, 0);
}

bool upnp_server::restart() {
    std::lock_guard<std::recursive_mutex> guard(restart_lock_);
    LOG_INFO << "UPNP server being restarted";
    stop_servers_locked();
    if (!create_servers_locked()) return false;
    LOG_INFO << "UPNP server restart completed";
    return true;
}

void upnp_server::on_address_changed() {
    LOG_INFO << "IP address changed. Restarting UPNP server";
    restart();
}

bool upnp_server::address_change_pending() {
    if (!running_.load()) return true;
    // The address is chosen again exactly as a build would choose it, then compared with the
    // announced snapshot's address; the port plays no part.
    return parse_ipv4_literal(choose_address()) != current_endpoint()->address;
}

std::string upnp_server::get_uuid() const { return root_device_ != nullptr ? root_device_->uuid() : std::string(); }

std::string upnp_server::get_server_token() const {
    if (root_device_ == nullptr) return std::string();
    return root_device_->model_name() + "/" + root_device_->model_number();
}

std::shared_ptr<pt::ippeerinfo> upnp_server::get_peer_info() const {
    const auto e = current_endpoint();
    return std::make_shared<pt::ippeerinfo>(e->address, pt::string(), e->port);
}

pt::ipaddress upnp_server::get_local_address() const { return current_endpoint()->address; }

int upnp_server::get_port() const { return current_endpoint()->port; }

std::vector<handler_route> upnp_server::http_routes() {
    std::lock_guard<std::recursive_mutex> guard(restart_lock_);
    if (!http_server_) return {};
    return http_server_->routes();
}

int64_t upnp_server::get_start_time() const { return start_time_.load(); }

bool upnp_server::servers_running() const { return running_.load(); }

std::string upnp_server::get_description_url() const {
    return "http://" + current_endpoint()->host_text + "/description.xml";
}

namespace {

// "http://<host>/download/<kind>/<uuid>/<profile>/<encoded id>", with room
// for what the caller appends.
std::string download_url(const std::string& host, const char* kind, const std::string& uuid, const std::string& profile,
                         const std::string& id) {
    std::string url;
    // The reserve covers the id tripling under percent-encoding (each byte may become %XX) plus 64
    // bytes for what callers append: host 14, uuid 36, profile 8 and id 10 give 32+14+36+8+30+64 =
    // 184.
    url.reserve(32 + host.size() + uuid.size() + profile.size() + id.size() * 3 + 64);
    url += "http://";
    url += host;
    url += "/download/";
    url += kind;
    url += '/';
    url += uuid;
    url += '/';
    url += profile;
    url += '/';
    url_encode(id, url);
    return url;
}

}  // namespace

std::string upnp_server::get_resource_url(const std::string& uuid, const std::string& profile,
                                          const didl_object& object) const {
    std::string url = download_url(current_endpoint()->host_text, "file", uuid, profile, object.id);
    url += '/';
    url_encode(object.file_name, url);
    return url;
}

std::string upnp_server::get_thumbnail_url(const std::string& uuid, const std::string& profile,
                                           const didl_object& object) const {
    return download_url(current_endpoint()->host_text, "thumb", uuid, profile, object.id);
}

std::string upnp_server::get_subtitle_url(const std::string& uuid, const std::string& profile, int resource_kind,
                                          const didl_object& object) const {
    if (resource_kind != 2) return std::string();
    std::string url = download_url(current_endpoint()->host_text, "subtitles", uuid, profile, object.id);
    url += '/';
    // The name keeps its stem but takes the .srt extension, so film.mkv becomes film.srt, which is
    // then percent-encoded.
    url_encode(change_extension(object.file_name, ".srt"), url);
    return url;
}

void upnp_server::log_didl(const std::string& text) const {
    if (didl_logging_enabled()) LOG_DEBUG.uncut() << "DIDL: " << text;
}

upnp_device* upnp_server::find_device(const std::string& uuid) const {
    for (const auto& d : devices_) {
        if (d->uuid() == uuid) return d.get();
    }
    return nullptr;
}
