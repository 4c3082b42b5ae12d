#pragma once
// upnp_service: the base of the services of a UPnP device. It holds what
// the service description is written from (actions and state variables,
// filled by the concrete service's constructor and fixed afterwards), the
// GENA subscribers, and the service's event thread.
//
// A concrete service gives its type, id and path name, answers its actions
// (process_action, raising upnp_exception for UPnP errors) and gives the
// values of its evented variables (event_variables). Its URLs are
// "/" + path_name() + "/scpd.xml", "/control.xml" or "/event.xml", followed
// by "?uuid=" + the UPnP server's uuid.
//
// Subscriptions (GENA, driven by handler_service):
//   - add_subscriber makes a new subscription with a new SID (from the
//     kernel's random source) and sends its initial event after 1000 ms; a
//     subscription with the same callback is replaced by it;
//   - renew_subscriber gives a subscription a new expiry;
//   - remove_subscriber ends one;
//   - a subscription is dropped once it has been expired for longer than
//     expiry_grace_ms; no events go to expired subscriptions;
//   - a subscription from an address that the UPnP list (the server's
//     allowed_ips, read anew each time) no longer admits is dropped before
//     any other use of the subscriptions: no event goes to it after the
//     list changed, and subscribers() no longer lists it;
//   - at most max_subscribers subscriptions per service, and at most
//     max_subscribers_per_client from one address.
// notify_change (any thread: the crawler, plugins) sends the change event
// of every evented variable to every subscriber. Event keys count per
// subscriber (upnp/subscriber.h).
//
// Threads: the subscriber list has its own lock; actions run on the HTTP
// workers concurrently. The owner (the device) calls stop_events before the
// concrete service is destroyed: the event thread reads event_variables.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/ipaddress.h"
#include "runtime/utc_clock.h"
#include "upnp/service_action.h"
#include "upnp/state_variable.h"
#include "upnp/subscriber.h"
#include "upnp/upnp_element.h"
#include "upnp/upnp_event_sender.h"

class soap_answer;
class upnp_device;

// Input and output arguments of an action, by name in byte order; reading a
// missing name yields "" (argument(map, name)).
using argument_map = std::map<std::string, std::string>;
std::string argument(const argument_map& args, const std::string& name);

// The interface through which changes reach the subscribers.
class upnp_subscriber_notifier {
public:
    virtual ~upnp_subscriber_notifier() = default;
    virtual void notify_subscribers(int delay_ms) = 0;
};

class upnp_service : public upnp_element, public upnp_subscriber_notifier {
public:
    static constexpr int initial_event_delay_ms = 1000;
    static constexpr int default_timeout_seconds = 1800;
    static constexpr int max_timeout_seconds = 86400;

    explicit upnp_service(upnp_server* server);
    ~upnp_service() override;
    upnp_service(const upnp_service&) = delete;
    upnp_service& operator=(const upnp_service&) = delete;

    // A change event to every subscriber, after delay_ms.
    void notify_subscribers(int delay_ms) override;

    virtual std::string service_type() const = 0;
    virtual std::string service_id() const = 0;
    // ConnectionManager, ContentDirectory, MicrosoftMediaReceiverRegistrar:
    // the first piece of the service's URLs.
    virtual std::string path_name() const = 0;
    virtual std::string scpd_url() const;
    virtual std::string control_url() const;
    virtual std::string event_url() const;
    virtual void set_device(upnp_device* device);
    upnp_device* get_device() const { return device_; }

    // Answers an action (declared or not: an undeclared name is UPnP error
    // 401). profile: the client's renderer profile name.
    virtual void process_action(const std::string& profile, const std::string& action, const argument_map& inputs,
                                argument_map& outputs) = 0;
    // Answers an action into its SOAP answer (upnp/soap_utils.h): by
    // default process_action, then its outputs. A service may write an
    // output as it makes it instead, with the same bytes.
    virtual void answer_action(const std::string& profile, const std::string& action, const argument_map& inputs,
                               soap_answer& answer);

    // A new subscription to the callback http://host:port/path (host a
    // dotted IPv4 address) for timeout seconds from the address requester.
    // 200 with the new SID, or 503 when the limits are reached.
    virtual int add_subscriber(const std::string& host, int port, const std::string& path, int timeout,
                               pt::ipaddress requester, std::string& sid);
    // A new expiry for the subscription; false when there is no such SID.
    virtual bool renew_subscriber(const std::string& sid, int timeout);
    // Ends a subscription; false when there is no such SID.
    virtual bool remove_subscriber(const std::string& sid);
    // notify_subscribers(0). Any thread.
    virtual void notify_change();
    // The value of an evented variable, by name.
    virtual std::string event_variables(const std::string& variable_name) = 0;
    // The initial event of one subscriber after delay_ms.
    virtual void send_initial_event(const std::string& sid, int delay_ms);

    // The property set of every evented variable (e:propertyset), printed
    // with two-space indentation, without declaration.
    std::string property_set_text();

    // The deliveries of one event job (upnp/upnp_event_sender.h): the
    // initial event of sid, or (sid empty) the change event of every
    // subscriber whose initial event went out; without keys.
    std::vector<upnp_event_sender::delivery> take_deliveries(const std::string& sid);
    // The key of a delivery that starts now (the subscriber's count moves
    // on); false when the subscription ended or expired.
    bool take_event_key(const std::string& sid, uint32_t& key);

    // Stops the event thread for good (pending events are dropped).
    void stop_events();

    // The service description (SCPD) text, written by `make` at the first
    // call and kept: the lists it is written from are declared by the
    // concrete constructor and never change afterwards.
    const std::string& description_text(std::string (*make)(const upnp_service&)) const;

    const std::vector<service_action>& actions() const { return actions_; }
    const std::vector<state_variable>& state_variables() const { return state_variables_; }
    const service_action* find_action(const std::string& name) const;
    // A copy of the subscriptions (tests, diagnostics).
    std::vector<subscriber> subscribers() const;

    // Limits and clock (tests may change them before use).
    int max_subscribers = 128;
    int max_subscribers_per_client = 16;
    int expiry_grace_ms = 60000;
    void set_clock(utc_clock clock);

protected:
    // Declaration of the lists, from the concrete constructor. The
    // reference is for chaining (add_action("X").add_argument(...)) and is
    // valid only until the next declaration.
    service_action& add_action(const std::string& name);
    state_variable& add_state_variable(const std::string& name, int data_type, bool send_events,
                                       const std::vector<std::string>& allowed_values = {});

    // "/" + path_name() + "/" + file + "?uuid=" + the server's uuid.
    std::string service_url(const std::string& file) const;

private:
    // Drops the subscriptions expired for longer than the grace and those
    // whose subscriber the UPnP list no longer admits; under lock_.
    void prune_locked(pt::datetime now);
    // Whether a subscription's subscriber is outside the UPnP list as it
    // is now (the list read once, for this test).
    std::function<bool(const subscriber&)> unadmitted() const;
    upnp_event_sender& sender();

    upnp_device* device_ = nullptr;
    std::vector<service_action> actions_;
    std::vector<state_variable> state_variables_;

    mutable std::once_flag description_once_;
    mutable std::string description_;

    mutable std::mutex lock_;  // subscribers_, clock_, sender_ creation
    std::list<subscriber> subscribers_;
    utc_clock clock_;
    bool events_stopped_ = false;
    std::unique_ptr<upnp_event_sender> sender_;
};
