/*
 * Serves ContentDirectory:1: it declares its state variables and actions, and answers Browse,
 * Search, GetSystemUpdateID and the two capability queries. Browse and Search each fill a window
 * (filter, start, count, object list, total) through list_browse or list_search. write_window then
 * turns it into the Result DIDL-Lite, NumberReturned, TotalMatches and UpdateID. process_action
 * writes them into an argument map, while answer_action writes straight into a soap_answer,
 * appending the DIDL-Lite into the Result value. notify_change raises the update id and notifies
 * the subscribers.
 */
#include "upnp/upnp_content_directory.h"

#include "media_types/client_profile.h"
#include "runtime/logger.h"
#include "upnp/didl_writer.h"
#include "upnp/soap_number.h"
#include "upnp/soap_utils.h"
#include "upnp/upnp_constants.h"
#include "upnp/upnp_device.h"
#include "upnp/upnp_exception.h"
#include "upnp/upnp_server.h"

const char* const upnp_content_directory::type_text = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char* const upnp_content_directory::id_text = "urn:schemas-upnp-org:serviceId:ContentDirectory";
const char* const upnp_content_directory::path_text = "ContentDirectory";

namespace {

using namespace upnp;

// A missing argument reads as an empty text; the reference points into inputs or at a static, so
// it lives as long as inputs does.
const std::string& input(const argument_map& inputs, const char* name) {
    static const std::string empty;
    const auto it = inputs.find(name);
    return it == inputs.end() ? empty : it->second;
}

// A negative start counts as 0; a count of 0 or below means no limit.
void clamp_window(int64_t& start, int64_t& count) {
    // Start -5 becomes 0 and count -3 becomes 0, which write_window takes as no limit.
    if (start < 0) start = 0;
    if (count < 0) count = 0;
}

}  // namespace

upnp_content_directory::upnp_content_directory(upnp_server* server) : upnp_service(server), links_(server) {
    using sv = state_variable;
    // BrowseFlag admits only the two words list_browse accepts; any other gets 402.
    add_state_variable("A_ARG_TYPE_BrowseFlag", sv::type_string, false,
                       {upnp::browse_metadata, upnp::browse_direct_children});
    add_state_variable("A_ARG_TYPE_SearchCriteria", sv::type_string, false);
    add_state_variable("ContainerUpdateIDs", sv::type_string, true);
    add_state_variable("SystemUpdateID", sv::type_ui4, true);
    add_state_variable("A_ARG_TYPE_Count", sv::type_ui4, false);
    add_state_variable("A_ARG_TYPE_SortCriteria", sv::type_string, false);
    add_state_variable("SortCapabilities", sv::type_string, false);
    add_state_variable("A_ARG_TYPE_Index", sv::type_ui4, false);
    add_state_variable("A_ARG_TYPE_ObjectID", sv::type_string, false);
    add_state_variable("A_ARG_TYPE_UpdateID", sv::type_ui4, false);
    add_state_variable("A_ARG_TYPE_Result", sv::type_string, false);
    add_state_variable("SearchCapabilities", sv::type_string, false);
    add_state_variable("A_ARG_TYPE_Filter", sv::type_string, false);

    const int in = service_argument::in;
    const int out = service_argument::out;
    add_action(action_get_sort_capabilities).add_argument(arg_sort_caps, out, "SortCapabilities");
    add_action(action_get_search_capabilities).add_argument(arg_search_caps, out, "SearchCapabilities");
    add_action(action_get_system_update_id).add_argument(arg_id, out, "SystemUpdateID");
    add_action(action_browse)
        .add_argument(browse_args.object_id, in, "A_ARG_TYPE_ObjectID")
        .add_argument(browse_args.browse_flag, in, "A_ARG_TYPE_BrowseFlag")
        .add_argument(browse_args.filter, in, "A_ARG_TYPE_Filter")
        .add_argument(browse_args.starting_index, in, "A_ARG_TYPE_Index")
        .add_argument(browse_args.requested_count, in, "A_ARG_TYPE_Count")
        .add_argument(browse_args.sort_criteria, in, "A_ARG_TYPE_SortCriteria")
        .add_argument(browse_args.result, out, "A_ARG_TYPE_Result")
        .add_argument(browse_args.number_returned, out, "A_ARG_TYPE_Count")
        .add_argument(browse_args.total_matches, out, "A_ARG_TYPE_Count")
        .add_argument(browse_args.update_id, out, "A_ARG_TYPE_UpdateID");
    add_action(action_search)
        .add_argument(search_args.container_id, in, "A_ARG_TYPE_ObjectID")
        .add_argument(search_args.search_criteria, in, "A_ARG_TYPE_SearchCriteria")
        .add_argument(search_args.filter, in, "A_ARG_TYPE_Filter")
        .add_argument(search_args.starting_index, in, "A_ARG_TYPE_Index")
        .add_argument(search_args.requested_count, in, "A_ARG_TYPE_Count")
        .add_argument(search_args.sort_criteria, in, "A_ARG_TYPE_SortCriteria")
        .add_argument(search_args.result, out, "A_ARG_TYPE_Result")
        .add_argument(search_args.number_returned, out, "A_ARG_TYPE_Count")
        .add_argument(search_args.total_matches, out, "A_ARG_TYPE_Count")
        .add_argument(search_args.update_id, out, "A_ARG_TYPE_UpdateID");
}

// The provider's event_variables runs on the event thread: it ends here at
// the latest (a provider that derives further stops it in its own
// destructor, before its fields go).
upnp_content_directory::~upnp_content_directory() { stop_events(); }

// The device's uuid when the service belongs to a device, else the server's, else empty when there
// is no server; write_didl receives it.
std::string upnp_content_directory::device_uuid() const {
    if (const upnp_device* device = get_device()) return device->uuid();
    return server_ ? server_->get_uuid() : std::string();
}

void upnp_content_directory::process_action(const std::string& profile, const std::string& action,
                                            const argument_map& inputs, argument_map& outputs) {
    if (action == action_get_system_update_id) {
        LOG_DEBUG << "Processing GetSystemUpdateID request";
        // The update id goes out as decimal text.
        outputs[arg_id] = std::to_string(system_update_id());
    } else if (action == action_get_sort_capabilities) {
        LOG_DEBUG << "Processing GetSortCapabilities request";
        // Empty texts: no sort or search capabilities are advertised.
        outputs[arg_sort_caps] = "";
    } else if (action == action_get_search_capabilities) {
        LOG_DEBUG << "Processing GetSearchCapabilities request";
        outputs[arg_search_caps] = "";
    } else if (action == action_browse) {
        browse(profile, inputs, outputs);
    } else if (action == action_search) {
        search(profile, inputs, outputs);
    } else {
        // 401 for any other action name; names are compared case-sensitively.
        throw upnp_exception(401);
    }
}

void upnp_content_directory::answer_action(const std::string& profile, const std::string& action,
                                           const argument_map& inputs, soap_answer& answer) {
    window w;
    // Browse and Search are answered here, so their DIDL-Lite goes straight into the answer; any
    // other action goes to upnp_service::answer_action and returns before write_window.
    if (action == action_browse)
        list_browse(profile, inputs, w);
    else if (action == action_search)
        list_search(profile, inputs, w);
    else
        return upnp_service::answer_action(profile, action, inputs, answer);
    write_window(profile, w, answer);
}

// Same steps as answer_action for Browse, but into an argument map, the path process_action takes.
void upnp_content_directory::browse(const std::string& profile, const argument_map& inputs, argument_map& outputs) {
    window w;
    list_browse(profile, inputs, w);
    write_window(profile, w, outputs);
}

void upnp_content_directory::search(const std::string& profile, const argument_map& inputs, argument_map& outputs) {
    window w;
    list_search(profile, inputs, w);
    write_window(profile, w, outputs);
}

void upnp_content_directory::list_browse(const std::string& profile, const argument_map& inputs, window& w) {
    const cds_action_args& a = browse_args;
    std::string id = input(inputs, a.object_id);
    const std::string& flag = input(inputs, a.browse_flag);
    w.filter = input(inputs, a.filter);
    w.start = parse_soap_number(input(inputs, a.starting_index));
    w.count = parse_soap_number(input(inputs, a.requested_count));
    // The flag must be exactly one of the two words; anything else is 402, checked before the id.
    const bool metadata = flag == upnp::browse_metadata;
    if (!metadata && flag != browse_direct_children) throw upnp_exception(402);
    // For the xbox profile the id comes from ContainerID, even in Browse; if that argument is
    // absent the id is empty and 701 follows.
    if (is_xbox_profile(profile)) id = input(inputs, a.container_id);
    // A missing or empty id is 701.
    if (id.empty()) throw upnp_exception(701);
    // Clamped after the checks and before logging and listing, so the log shows the values the
    // listing gets.
    clamp_window(w.start, w.count);

    LOG_VERBOSE << "Processing Browse request: ObjectId=" << id << ", Flag=" << flag << ", Filter=" << w.filter
                << ", Start=" << w.start << ", Count=" << w.count;
    // Metadata lists the object named by id; direct children go through browse_children_page with
    // empty criteria.
    if (metadata)
        browse_metadata(profile, id, w.filter, w.start, w.count, w.list);
    else
        browse_children_page(profile, id, std::string(), w.filter, w.start, w.count, w.list, w.total);
    LOG_INFO << "Browse response: ObjectId=" << id << ", Count=" << w.count;
}

void upnp_content_directory::list_search(const std::string& profile, const argument_map& inputs, window& w) {
    const cds_action_args& a = search_args;
    // Unlike Browse, there is no flag to check; the criteria may be empty and are passed on as
    // they are.
    std::string id = input(inputs, a.object_id);
    const std::string& criteria = input(inputs, a.search_criteria);
    w.filter = input(inputs, a.filter);
    w.start = parse_soap_number(input(inputs, a.starting_index));
    w.count = parse_soap_number(input(inputs, a.requested_count));
    if (is_xbox_profile(profile)) id = input(inputs, a.container_id);
    if (id.empty()) throw upnp_exception(701);
    clamp_window(w.start, w.count);

    LOG_VERBOSE << "Processing Search request: ObjectId=" << id << ", Criteria=" << criteria << ", Filter=" << w.filter
                << ", Start=" << w.start << ", Count=" << w.count;
    // Search is a children listing filtered by the criteria, through the same page routine as
    // Browse.
    browse_children_page(profile, id, criteria, w.filter, w.start, w.count, w.list, w.total);
    LOG_INFO << "Search response: ObjectId=" << id << ", Count=" << w.count;
}

void upnp_content_directory::write_result(const std::string& profile, const std::vector<didl_object>& list,
                                          const std::string& filter, int64_t start, int64_t count,
                                          argument_map& outputs) {
    int64_t written = 0;
    const cds_action_args& a = browse_args;  // Search has the same output names
    // write_didl is given the whole list with the window's start and count, and reports in written
    // how many objects it wrote.
    outputs[a.result] = write_didl(links_, device_uuid(), profile, list, filter, start, count, written);
    outputs[a.number_returned] = std::to_string(written);
    // TotalMatches is the whole list's size, so a client can page on: 25 objects with count 10
    // still give 25.
    outputs[a.total_matches] = std::to_string(list.size());
    outputs[a.update_id] = std::to_string(system_update_id());
}

void upnp_content_directory::browse_children_page(const std::string& profile, const std::string& object_id,
                                                  const std::string& criteria, const std::string& filter,
                                                  int64_t& start, int64_t& count, std::vector<didl_object>& list,
                                                  int64_t& total) {
    // -1 marks list as the full result rather than one page, so write_window cuts the window
    // itself through write_result.
    total = -1;
    browse_children(profile, object_id, criteria, filter, start, count, list);
}

void upnp_content_directory::write_window(const std::string& profile, const window& w, argument_map& outputs) {
    // A negative total: list is the whole result, and write_result cuts start and count out of it.
    if (w.total < 0) {
        write_result(profile, w.list, w.filter, w.start, w.count, outputs);
        return;
    }
    int64_t written = 0;
    const cds_action_args& a = browse_args;
    // Otherwise list already holds the page, so writing starts at index 0 and TotalMatches is the
    // given total, not the list size.
    outputs[a.result] = write_didl(links_, device_uuid(), profile, w.list, w.filter, 0, w.count, written);
    outputs[a.number_returned] = std::to_string(written);
    outputs[a.total_matches] = std::to_string(w.total);
    outputs[a.update_id] = std::to_string(system_update_id());
}

void upnp_content_directory::write_window(const std::string& profile, const window& w, soap_answer& answer) {
    // A whole-list result is built into a map first, then added to the answer in one step.
    if (w.total < 0) {
        argument_map outputs;
        write_result(profile, w.list, w.filter, w.start, w.count, outputs);
        answer.add(outputs);
        return;
    }
    // The outputs in the order of their names, the DIDL-Lite written into
    // the answer as it is made: as many objects as the window holds.
    const int64_t size = static_cast<int64_t>(w.list.size());
    // NumberReturned goes out before the DIDL-Lite is written, so it is worked out from the window
    // here: count 10 of 25 objects gives 10; count 0 (no limit) or 40 gives 25.
    const int64_t written = w.count > 0 && w.count < size ? w.count : size;
    const cds_action_args& a = browse_args;
    answer.add(a.number_returned, std::to_string(written));
    int64_t objects = 0;
    // The DIDL-Lite is appended into what begin_value returns, and end_value closes Result before
    // the next output is added.
    append_didl_for_soap(answer.begin_value(a.result), links_, device_uuid(), profile, w.list, w.filter, 0, w.count,
                         objects);
    answer.end_value();
    answer.add(a.total_matches, std::to_string(w.total));
    answer.add(a.update_id, std::to_string(system_update_id()));
}

void upnp_content_directory::notify_change() {
    // An atomic increment, so each of several concurrent changes counts once; the subscribers are
    // notified after the new value is in place.
    system_update_id_.fetch_add(1, std::memory_order_acq_rel);
    notify_subscribers(0);
}
