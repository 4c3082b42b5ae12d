#include "upnp/upnp_content_directory.h"

#include "runtime/logger.h"
#include "upnp/didl_writer.h"
#include "upnp/soap_number.h"
#include "upnp/upnp_exception.h"

const char* const upnp_content_directory::type_text = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char* const upnp_content_directory::id_text = "urn:schemas-upnp-org:serviceId:ContentDirectory";
const char* const upnp_content_directory::path_text = "/ContentDirectory";

namespace {

const char* const action_get_system_update_id = "GetSystemUpdateID";
const char* const action_get_sort_capabilities = "GetSortCapabilities";
const char* const action_get_search_capabilities = "GetSearchCapabilities";
const char* const action_browse = "Browse";
const char* const action_search = "Search";
const char* const browse_metadata_flag = "BrowseMetadata";
const char* const browse_children_flag = "BrowseDirectChildren";
const char* const xbox_profile = "xbox";

const std::string& input(const upnp_content_directory::arguments& inputs, const char* name) {
    static const std::string empty;
    const auto it = inputs.find(name);
    return it == inputs.end() ? empty : it->second;
}

// A negative start counts as 0; a count of 0 or below means no limit.
void clamp_window(int64_t& start, int64_t& count) {
    if (start < 0) start = 0;
    if (count < 0) count = 0;
}

}  // namespace

upnp_content_directory::upnp_content_directory(const didl_links* links) : links_(links) {}

std::string upnp_content_directory::scpd_url() const {
    return std::string(path_text) + "/scpd.xml?uuid=" + device_uuid();
}

std::string upnp_content_directory::control_url() const {
    return std::string(path_text) + "/control.xml?uuid=" + device_uuid();
}

std::string upnp_content_directory::event_url() const {
    return std::string(path_text) + "/event.xml?uuid=" + device_uuid();
}

void upnp_content_directory::process_action(const std::string& profile, const std::string& action,
                                            const arguments& inputs, arguments& outputs) {
    if (action == action_get_system_update_id) {
        LOG_DEBUG << "Processing GetSystemUpdateID request";
        outputs["Id"] = std::to_string(system_update_id());
    } else if (action == action_get_sort_capabilities) {
        LOG_DEBUG << "Processing GetSortCapabilities request";
        outputs["SortCaps"] = "";
    } else if (action == action_get_search_capabilities) {
        LOG_DEBUG << "Processing GetSearchCapabilities request";
        outputs["SearchCaps"] = "";
    } else if (action == action_browse) {
        browse(profile, inputs, outputs);
    } else if (action == action_search) {
        search(profile, inputs, outputs);
    } else {
        throw upnp_exception(401);
    }
}

void upnp_content_directory::browse(const std::string& profile, const arguments& inputs, arguments& outputs) {
    std::string id = input(inputs, "ObjectID");
    const std::string& flag = input(inputs, "BrowseFlag");
    const std::string& filter = input(inputs, "Filter");
    int64_t start = parse_soap_number(input(inputs, "StartingIndex"));
    int64_t count = parse_soap_number(input(inputs, "RequestedCount"));
    const bool metadata = flag == browse_metadata_flag;
    if (!metadata && flag != browse_children_flag) throw upnp_exception(402);
    if (profile == xbox_profile) id = input(inputs, "ContainerID");
    if (id.empty()) throw upnp_exception(701);
    clamp_window(start, count);

    LOG_VERBOSE << "Processing Browse request: ObjectId=" << id << ", Flag=" << flag << ", Filter=" << filter
                << ", Start=" << start << ", Count=" << count;
    std::vector<didl_object> list;
    if (metadata) browse_metadata(profile, id, filter, start, count, list);
    else browse_children(profile, id, std::string(), filter, start, count, list);
    LOG_INFO << "Browse response: ObjectId=" << id << ", Count=" << count;
    write_result(profile, list, filter, start, count, outputs);
}

void upnp_content_directory::search(const std::string& profile, const arguments& inputs, arguments& outputs) {
    std::string id = input(inputs, "ObjectID");
    const std::string& criteria = input(inputs, "SearchCriteria");
    const std::string& filter = input(inputs, "Filter");
    int64_t start = parse_soap_number(input(inputs, "StartingIndex"));
    int64_t count = parse_soap_number(input(inputs, "RequestedCount"));
    if (profile == xbox_profile) id = input(inputs, "ContainerID");
    if (id.empty()) throw upnp_exception(701);
    clamp_window(start, count);

    LOG_VERBOSE << "Processing Search request: ObjectId=" << id << ", Criteria=" << criteria << ", Filter=" << filter
                << ", Start=" << start << ", Count=" << count;
    std::vector<didl_object> list;
    browse_children(profile, id, criteria, filter, start, count, list);
    LOG_INFO << "Search response: ObjectId=" << id << ", Count=" << count;
    write_result(profile, list, filter, start, count, outputs);
}

void upnp_content_directory::write_result(const std::string& profile, const std::vector<didl_object>& list,
                                          const std::string& filter, int64_t start, int64_t count,
                                          arguments& outputs) {
    int64_t written = 0;
    outputs["Result"] = write_didl(*links_, device_uuid(), profile, list, filter, start, count, written);
    outputs["NumberReturned"] = std::to_string(written);
    outputs["TotalMatches"] = std::to_string(list.size());
    outputs["UpdateID"] = std::to_string(system_update_id());
}

void upnp_content_directory::notify_change() {
    system_update_id_.fetch_add(1, std::memory_order_acq_rel);
    notify_subscribers(0);
}

void upnp_content_directory::notify_subscribers(int) {}
