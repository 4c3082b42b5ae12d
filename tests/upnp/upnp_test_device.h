/*
 * Test doubles for the UPnP side. test_service declares a ContentDirectory-style set of state
 * variables and actions, and answers those actions from fixed values and its update_id counter.
 * test_device gives a MediaServer fixed description values and counts its start, stop and icon
 * reads. make_test_device joins one device to two services. Tests drive eventing and description
 * revisions with change() and set_icons(), then check what reached the device through the
 * counters, last_inputs() and last_profile().
 */
#pragma once
// A MediaServer device and a service for the tests of the UPnP side: fixed
// description values, declared actions and state variables, and an action
// that echoes what it was given.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "upnp/upnp_exception.h"
#include "upnp/upnp_media_server.h"
#include "upnp/upnp_service.h"

namespace kr_test {

// Default uuid argument of test_device; make_test_device relies on that default.
inline const char* const test_uuid = "4d696e69-444c-164e-9d41-b827eb54e7a4";
inline const char* const cds_type = "urn:schemas-upnp-org:service:ContentDirectory:1";
inline const char* const cm_type = "urn:schemas-upnp-org:service:ConnectionManager:1";

class test_service : public upnp_service {
public:
    // The actions below name these variables as the types of their arguments, for example UpdateID
    // names SystemUpdateID. The boolean is true only for SystemUpdateID and ContainerUpdateIDs.
    test_service(upnp_server* server, std::string path_name, std::string type, std::string id)
        : upnp_service(server), path_name_(std::move(path_name)), type_(std::move(type)), id_(std::move(id)) {
        // BrowseFlag is the only variable given a list of allowed values.
        add_state_variable("A_ARG_TYPE_BrowseFlag", state_variable::type_string, false,
                           {"BrowseMetadata", "BrowseDirectChildren"});
        add_state_variable("A_ARG_TYPE_ObjectID", state_variable::type_string, false);
        add_state_variable("A_ARG_TYPE_Result", state_variable::type_string, false);
        add_state_variable("A_ARG_TYPE_Count", state_variable::type_ui4, false);
        add_state_variable("A_ARG_TYPE_Index", state_variable::type_i4, false);
        add_state_variable("A_ARG_TYPE_Blob", state_variable::type_bin_base64, false);
        add_state_variable("A_ARG_TYPE_Number", state_variable::type_int, false);
        add_state_variable("SystemUpdateID", state_variable::type_ui4, true);
        add_state_variable("ContainerUpdateIDs", state_variable::type_string, true);
        // Browse has two inputs and four outputs. Its UpdateID output uses SystemUpdateID rather
        // than an A_ARG_TYPE variable.
        add_action("Browse")
            .add_argument("ObjectID", service_argument::in, "A_ARG_TYPE_ObjectID")
            .add_argument("BrowseFlag", service_argument::in, "A_ARG_TYPE_BrowseFlag")
            .add_argument("Result", service_argument::out, "A_ARG_TYPE_Result")
            .add_argument("NumberReturned", service_argument::out, "A_ARG_TYPE_Count")
            .add_argument("TotalMatches", service_argument::out, "A_ARG_TYPE_Count")
            .add_argument("UpdateID", service_argument::out, "SystemUpdateID");
        add_action("GetSystemUpdateID").add_argument("Id", service_argument::out, "SystemUpdateID");
        // Fail has no arguments, and process_action always throws for it, so a test can get an
        // error answer whenever it asks.
        add_action("Fail");
    }
    // Called in the derived destructor, while the members that event_variables and update_id rely
    // on still exist; by the time the base destructor runs, virtual calls no longer reach this
    // class.
    ~test_service() override { stop_events(); }

    std::string service_type() const override { return type_; }
    std::string service_id() const override { return id_; }
    std::string path_name() const override { return path_name_; }

    // Stores the profile and inputs before it looks at the action name, so even Fail or an unknown
    // action leaves them for last_inputs() and last_profile(). The lock covers only that copy, not
    // the building of the answer.
    void process_action(const std::string& profile, const std::string& action, const argument_map& inputs,
                        argument_map& outputs) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            last_profile_ = profile;
            last_inputs_ = inputs;
        }
        if (action == "Browse") {
            // Set out of order: the answer lists them by name.
            outputs["UpdateID"] = std::to_string(update_id.load());
            outputs["TotalMatches"] = "1";
            // The ObjectID goes into the markup as given, and the item text holds a bare &. For
            // ObjectID 64, Result is <DIDL-Lite><item id="64">A & B</item></DIDL-Lite>.
            outputs["Result"] = "<DIDL-Lite><item id=\"" + argument(inputs, "ObjectID") + "\">A & B</item></DIDL-Lite>";
            outputs["NumberReturned"] = "1";
        } else if (action == "GetSystemUpdateID") {
            outputs["Id"] = std::to_string(update_id.load());
        } else if (action == "Fail") {
            throw upnp_exception(701);
        } else {
            // Any name not handled above throws 401, a different code from the 701 that Fail
            // throws.
            throw upnp_exception(401);
        }
    }

    // Only SystemUpdateID gets an event value here; ContainerUpdateIDs and any other name give an
    // empty string.
    std::string event_variables(const std::string& name) override {
        if (name == "SystemUpdateID") return std::to_string(update_id.load());
        return std::string();
    }

    // A content change: the update id goes up and the subscribers hear of it.
    void change() {
        // Raised before notify_change, so any read of the value for the event sees the new number.
        // From the start value 7, the first change makes both the event and GetSystemUpdateID
        // report "8".
        ++update_id;
        notify_change();
    }

    // Returns a copy taken under the lock, because process_action may be writing the map on
    // another thread.
    argument_map last_inputs() const {
        std::lock_guard<std::mutex> guard(lock_);
        return last_inputs_;
    }
    std::string last_profile() const {
        std::lock_guard<std::mutex> guard(lock_);
        return last_profile_;
    }

    // Public and atomic, so tests can read or set it directly while actions and events read it. It
    // starts at 7, so GetSystemUpdateID answers "7" before any change.
    std::atomic<uint32_t> update_id{7};

private:
    std::string path_name_, type_, id_;
    // Declared mutable so that the const getters can lock it.
    mutable std::mutex lock_;
    argument_map last_inputs_;
    std::string last_profile_;
};

class test_device : public upnp_media_server {
public:
    test_device(upnp_server* server, const std::string& uuid = test_uuid) : upnp_media_server(server, uuid) {}

    // Counts every call and returns start_result, so a test can make start fail by setting that
    // field to false beforehand.
    bool start() override {
        ++starts;
        return start_result;
    }
    void stop() override { ++stops; }
    // The name holds &, < and >, which XML text must escape.
    std::string friendly_name() const override { return "Living room & <music>"; }
    std::string manufacturer() const override { return "korvelandine"; }
    std::string manufacturer_url() const override { return "http://example.invalid/"; }
    std::string model_description() const override { return "Korvelandine UPNP server"; }
    std::string model_name() const override { return "Korvelandine"; }
    std::string model_url() const override { return "http://example.invalid/model"; }
    std::string model_number() const override { return "1.2"; }
    std::string serial_number() const override { return "1.2"; }
    std::string presentation_url() const override { return "http://127.0.0.1:8000/"; }
    std::string photo_root_id() const override { return "M1"; }
    std::string music_root_id() const override { return "M2"; }
    std::string video_root_id() const override { return "M3"; }
    // Counts the read in icon_reads, then copies the whole icon list over out, replacing whatever
    // out held.
    void get_icons(std::vector<upnp_icon>& out) const override {
        ++icon_reads;
        out = icons;
    }
    // New icons, and the description's revision raised (a device says so
    // when a value of its description changes).
    void set_icons(std::vector<upnp_icon> replaced) {
        // The icons are replaced before description_changed is called, so anything the revision
        // change triggers reads the new list.
        icons = std::move(replaced);
        description_changed();
    }
    // Leaves the download info untouched.
    void get_icon_download_info(const std::string&, const std::string&, upnp_download_info&) override {}

    std::vector<upnp_icon> icons;
    mutable std::atomic<int> icon_reads{0};  // the description's reads of the device's values
    bool start_result = true;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

// A device with a ConnectionManager-like and a ContentDirectory-like
// service, in that order.
inline std::unique_ptr<test_device> make_test_device(upnp_server* server) {
    // The device owns both services. Each service gets its own path name, type and id, and they
    // are added in the order the comment above names.
    auto device = std::make_unique<test_device>(server);
    device->add_service(std::make_unique<test_service>(server, "ConnectionManager", cm_type,
                                                       "urn:upnp-org:serviceId:ConnectionManager"));
    device->add_service(std::make_unique<test_service>(server, "ContentDirectory", cds_type,
                                                       "urn:upnp-org:serviceId:ContentDirectory"));
    return device;
}

}  // namespace kr_test
