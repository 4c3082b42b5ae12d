/*
 * Runs the announcer thread. It sends a first bye-bye cycle, retried until it goes out, then alive
 * cycles until a stop signal, and a final bye-bye in cleanup. Each cycle builds one message per
 * notification type from the shared identity snapshot. It sends them through a socket made for
 * that cycle, pausing between datagrams.
 */
#include "upnp/ssdp_notifier.h"

#include <chrono>
#include <thread>

#include "runtime/logger.h"
#include "upnp/ssdp_message.h"
#include "upnp/ssdp_socket.h"
#include "upnp/upnp_constants.h"

ssdp_notifier::ssdp_notifier(std::shared_ptr<const ssdp_identity> identity, const ssdp_settings& settings)
    : pt::thread(false),
      identity_(std::move(identity)),
      settings_(settings),
      host_(pt::iptostring(settings.group).str() + ":" + std::to_string(settings.port)) {}

ssdp_notifier::~ssdp_notifier() {
    // Signals first so that the waits between cycles end, then waits for the thread, so that no
    // cycle still runs once the identity and settings are destroyed.
    signal();
    waitfor();
}

std::vector<std::string> ssdp_notifier::notification_types(const ssdp_identity& identity) {
    std::vector<std::string> types{upnp::upnp_rootdevice, upnp::no_type};
    for (const ssdp_device_entry& device : identity.devices) {
        types.push_back(device.device_type);
        for (const std::string& service : device.service_types) types.push_back(service);
    }
    return types;
}

bool ssdp_notifier::send_message(const ssdp_message& message, ssdp_socket& socket) {
    if (!message.send(socket)) return false;
    // A gap of zero or less sends the datagrams back to back.
    if (settings_.message_gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settings_.message_gap_ms));
    return true;
}

bool ssdp_notifier::send_cycle(bool alive) {
    ssdp_socket socket(settings_.group, settings_.port, settings_.interface_address);
    const ssdp_identity& id = *identity_;
    for (const std::string& nt : notification_types(id)) {
        const ssdp_message message =
            alive ? ssdp_message::make_alive(host_, id.root_uuid, id.server_token, id.location, nt, settings_.max_age)
                  : ssdp_message::make_byebye(host_, id.root_uuid, nt);
        // The first failure ends the cycle, so the later types go unannounced until the next
        // cycle.
        if (!send_message(message, socket)) return false;
    }
    return true;
}

bool ssdp_notifier::send_byebye() { return send_cycle(false); }

bool ssdp_notifier::send_alive() { return send_cycle(true); }

void ssdp_notifier::execute() {
    pt::set_thread_name("ssdp_notifier");
    pt::set_lowest_priority();
    if (get_signaled()) return;
    for (;;) {
        LOG_INFO << "Trying to send initial byebye";
        if (send_byebye()) break;
        LOG_WARN << "Error while sending initial bye-bye. Waiting to retry";
        relax(settings_.initial_retry_ms);
        if (get_signaled()) return;
    }
    LOG_INFO << "Initial bye-bye successfully sent. Will send alive notifications from now";
    relax(settings_.first_alive_delay_ms);
    while (!get_signaled()) {
        LOG_VERBOSE << "Notifying UPNP is alive";
        if (!send_alive()) LOG_WARN << "Error while sending alive notification";
        relax(settings_.alive_interval_ms);
    }
}

void ssdp_notifier::cleanup() {
    LOG_INFO << "Notifying final bye-bye";
    send_byebye();
}
