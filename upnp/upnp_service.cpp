/*
 * Implements the shared part of a UPnP service: URLs from the path name and server uuid, a
 * once-built SCPD text, the declaration lists, and the GENA subscription table. Each subscription
 * call takes lock_, reads clock_ once and first prunes entries that are past the grace or no
 * longer admitted by the server's allowed list. Events go through a lazily started
 * upnp_event_sender: add_subscriber, notify_subscribers and send_initial_event post jobs to it,
 * and take_deliveries and take_event_key supply each job's targets and keys. stop_events sets
 * events_stopped_ so later posts are refused, then stops the sender.
 */
#include "upnp/upnp_service.h"

#include <algorithm>

#include <tinyxml.h>

#include "http/access_control.h"
#include "http/http_utils.h"
#include "runtime/ipaddress.h"
#include "upnp/soap_utils.h"
#include "upnp/upnp_server.h"
#include "utils/xml_io.h"

std::string argument(const argument_map& args, const std::string& name) {
    auto it = args.find(name);
    return it == args.end() ? std::string() : it->second;
}

upnp_service::upnp_service(upnp_server* server) : upnp_element(server), clock_(system_utc_clock()) {}

upnp_service::~upnp_service() { stop_events(); }

void upnp_service::set_clock(utc_clock clock) {
    std::lock_guard<std::mutex> guard(lock_);
    clock_ = std::move(clock);
}

std::string upnp_service::service_url(const std::string& file) const {
    // Without a server the query still ends in "?uuid=" with nothing after it, e.g.
    // "/ContentDirectory/control.xml?uuid=".
    const std::string uuid = server_ != nullptr ? server_->get_uuid() : std::string();
    return "/" + path_name() + "/" + file + "?uuid=" + uuid;
}

std::string upnp_service::scpd_url() const { return service_url("scpd.xml"); }
std::string upnp_service::control_url() const { return service_url("control.xml"); }
std::string upnp_service::event_url() const { return service_url("event.xml"); }

void upnp_service::set_device(upnp_device* device) { device_ = device; }

void upnp_service::answer_action(const std::string& profile, const std::string& action, const argument_map& inputs,
                                 soap_answer& answer) {
    argument_map outputs;
    process_action(profile, action, inputs, outputs);
    answer.add(outputs);
}

const std::string& upnp_service::description_text(std::string (*make)(const upnp_service&)) const {
    // call_once makes concurrent first callers wait for a single run of make; every later call
    // returns that first text, even if it passes a different make.
    std::call_once(description_once_, [&] { description_ = make(*this); });
    return description_;
}

service_action& upnp_service::add_action(const std::string& name) {
    actions_.push_back(service_action{name, {}});
    return actions_.back();
}

state_variable& upnp_service::add_state_variable(const std::string& name, int data_type, bool send_events,
                                                 const std::vector<std::string>& allowed_values) {
    state_variables_.push_back(state_variable{name, data_type, send_events, allowed_values});
    return state_variables_.back();
}

const service_action* upnp_service::find_action(const std::string& name) const {
    for (const service_action& a : actions_) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

// The allowed list is fetched once here and captured by shared_ptr, so one pruning pass judges
// every subscriber against the same list. Without a server, nobody counts as unadmitted.
std::function<bool(const subscriber&)> upnp_service::unadmitted() const {
    if (server_ == nullptr) return [](const subscriber&) { return false; };
    std::shared_ptr<const string_list> allowed = server_->allowed_ips();
    return [allowed](const subscriber& s) { return !is_ip_allowed(s.requester, *allowed, std::string()); };
}

std::vector<subscriber> upnp_service::subscribers() const {
    const auto gone = unadmitted();
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<subscriber> out;
    for (const subscriber& s : subscribers_) {
        if (!gone(s)) out.push_back(s);
    }
    return out;
}

void upnp_service::prune_locked(pt::datetime now) {
    // The list is read anew each time: a subscriber that a change of the
    // UPnP list no longer admits is dropped before anything else is done
    // with the subscriptions, so no event goes to it after the change.
    const auto gone = unadmitted();
    // Example: with expiry_grace_ms 60000, a subscription that expired at 100000 ms stays until
    // now exceeds 160000. Until then take_deliveries and take_event_key skip it but it can still
    // be renewed.
    subscribers_.remove_if([&](const subscriber& s) { return now > s.expiry + expiry_grace_ms || gone(s); });
}

// Created on first use and started at once. Every caller holds lock_, so two threads cannot create
// two senders.
upnp_event_sender& upnp_service::sender() {
    if (!sender_) {
        sender_ = std::make_unique<upnp_event_sender>(*this);
        sender_->start();
    }
    return *sender_;
}

int upnp_service::add_subscriber(const std::string& host, int port, const std::string& path, int timeout,
                                 pt::ipaddress requester, std::string& sid) {
    std::lock_guard<std::mutex> guard(lock_);
    if (events_stopped_) return 503;
    const pt::datetime now = clock_();
    prune_locked(now);
    // A new subscription to a callback that already has one replaces it.
    subscribers_.remove_if([&](const subscriber& s) {
        return s.callback_host == host && s.callback_port == port && s.callback_path == path;
    });
    // The requester is stored and compared as text. Counting happens after the replacement above,
    // so resubscribing the same callback does not count against its own address limit.
    const std::string from = pt::iptostring(requester).str();
    const int from_client = static_cast<int>(std::count_if(subscribers_.begin(), subscribers_.end(),
                                                           [&](const subscriber& s) { return s.requester == from; }));
    if (static_cast<int>(subscribers_.size()) >= max_subscribers || from_client >= max_subscribers_per_client) {
        return 503;
    }
    subscriber s;
    s.sid = generate_uuid();
    s.callback_host = host;
    s.callback_port = port;
    s.callback_path = path;
    s.requester = from;
    // timeout is in seconds and expiry in milliseconds: 1800 s at now=5000 gives 1805000. The
    // product is computed in pt::datetime, not int.
    s.expiry = now + static_cast<pt::datetime>(timeout) * 1000;
    subscribers_.push_back(s);
    sid = s.sid;
    // The initial job names only this SID. When take_deliveries sets its initial_sent, the
    // subscriber starts receiving change events.
    sender().post(sid, initial_event_delay_ms);
    return 200;
}

bool upnp_service::renew_subscriber(const std::string& sid, int timeout) {
    std::lock_guard<std::mutex> guard(lock_);
    const pt::datetime now = clock_();
    // Pruning first means a SID past its grace yields false. One that is expired but still within
    // the grace gets a fresh expiry.
    prune_locked(now);
    for (subscriber& s : subscribers_) {
        if (s.sid == sid) {
            s.expiry = now + static_cast<pt::datetime>(timeout) * 1000;
            return true;
        }
    }
    return false;
}

bool upnp_service::remove_subscriber(const std::string& sid) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
        if (it->sid == sid) {
            subscribers_.erase(it);
            return true;
        }
    }
    return false;
}

void upnp_service::notify_subscribers(int delay_ms) {
    std::lock_guard<std::mutex> guard(lock_);
    if (events_stopped_ || subscribers_.empty()) return;
    sender().post(std::string(), delay_ms);
}

void upnp_service::notify_change() { notify_subscribers(0); }

void upnp_service::send_initial_event(const std::string& sid, int delay_ms) {
    std::lock_guard<std::mutex> guard(lock_);
    if (events_stopped_) return;
    sender().post(sid, delay_ms);
}

std::vector<upnp_event_sender::delivery> upnp_service::take_deliveries(const std::string& sid) {
    std::vector<upnp_event_sender::delivery> out;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const pt::datetime now = clock_();
        prune_locked(now);
        for (subscriber& s : subscribers_) {
            if (now > s.expiry) continue;  // expired: no events, dropped after the grace
            // With an empty sid, only subscribers whose initial event already went out are picked.
            // Otherwise only the named one is picked, and only while its initial event is still
            // due, so a repeated initial job sends nothing.
            if (sid.empty() ? !s.initial_sent : (s.sid != sid || s.initial_sent)) continue;
            s.initial_sent = true;
            out.push_back({s.callback_host, s.callback_port, s.callback_path, s.sid, 0, std::string()});
        }
    }
    if (out.empty()) return out;
    // The property set is built after lock_ is released, so the concrete service's event_variables
    // runs outside the subscriber lock. One text serves every delivery of the job.
    const std::string body = property_set_text();
    for (auto& d : out) d.body = body;
    return out;
}

bool upnp_service::take_event_key(const std::string& sid, uint32_t& key) {
    std::lock_guard<std::mutex> guard(lock_);
    const pt::datetime now = clock_();
    prune_locked(now);
    for (subscriber& s : subscribers_) {
        if (s.sid != sid) continue;
        if (now > s.expiry) return false;
        key = s.next_event_key();
        return true;
    }
    return false;
}

std::string upnp_service::property_set_text() {
    TiXmlDocument doc;
    auto* root = new TiXmlElement("e:propertyset");
    root->SetAttribute("xmlns:e", "urn:schemas-upnp-org:event-1-0");
    doc.LinkEndChild(root);
    for (const state_variable& v : state_variables_) {
        if (!v.send_events) continue;
        auto* property = new TiXmlElement("e:property");
        root->LinkEndChild(property);
        auto* element = new TiXmlElement(v.name);
        const std::string value = event_variables(v.name);
        // An empty value still yields an empty element, so the variable stays in the set.
        if (!value.empty()) element->LinkEndChild(new TiXmlText(value));
        property->LinkEndChild(element);
    }
    return xml_print(doc, "  ", "\n");
}

void upnp_service::stop_events() {
    std::unique_ptr<upnp_event_sender> sender;
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_stopped_ = true;
        sender = std::move(sender_);
    }
    // stop is called after lock_ is released. A second call finds sender_ already empty and only
    // sets the flag again.
    if (sender) sender->stop();
}
