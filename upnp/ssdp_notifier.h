#pragma once
// ssdp_notifier: the announcer thread, owned by the SSDP listener.
//
// Life: a bye-bye cycle first (withdrawing what an earlier run announced;
// repeated every initial_retry_ms until one goes out: "Trying to send
// initial byebye", "Error while sending initial bye-bye. Waiting to
// retry"), then first_alive_delay_ms of quiet, then an alive cycle every
// alive_interval_ms ("Notifying UPNP is alive"; a failure logs "Error while
// sending alive notification" and the next cycle comes as usual). When
// stopped, its cleanup sends one last bye-bye cycle ("Notifying final
// bye-bye"), so the owner stops it before it leaves the group.
//
// A cycle is one datagram per notification type, message_gap_ms apart,
// through a new ssdp_socket; the first failing datagram ends the cycle. The
// types, in order: "upnp:rootdevice", the uuid itself (empty nt), then for
// each device its device type followed by its service types. Every datagram
// carries the root device's uuid: one MediaServer with three services makes
// six datagrams. A stop signal ends the waits between cycles at once; a
// cycle under way finishes. The thread runs at the lowest priority.
#include <memory>
#include <string>
#include <vector>

#include "runtime/thread.h"
#include "upnp/ssdp_identity.h"
#include "upnp/ssdp_settings.h"

class ssdp_message;
class ssdp_socket;

class ssdp_notifier : public pt::thread {
public:
    ssdp_notifier(std::shared_ptr<const ssdp_identity> identity, const ssdp_settings& settings);
    ~ssdp_notifier() override;

    // One cycle; false when a datagram could not be sent.
    virtual bool send_byebye();
    virtual bool send_alive();
    // Sends once; after a success waits message_gap_ms and returns true.
    virtual bool send_message(const ssdp_message& message, ssdp_socket& socket);

    // The notification types of one cycle (see above).
    static std::vector<std::string> notification_types(const ssdp_identity& identity);

protected:
    void execute() override;
    void cleanup() override;

private:
    bool send_cycle(bool alive);

    std::shared_ptr<const ssdp_identity> identity_;
    ssdp_settings settings_;
    std::string host_;  // "<group>:<port>"
};
