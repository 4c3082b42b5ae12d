#pragma once
// upnp_content_directory: the ContentDirectory:1 service of the MediaServer
// device: its actions (GetSystemUpdateID, GetSortCapabilities,
// GetSearchCapabilities, Browse, Search), the SystemUpdateID with its change
// event, and the paging of a Browse or Search result into DIDL-Lite.
//
// It does not know where content comes from. The content provider (the
// media provider, or a test's fake) derives from it and answers:
//   - browse_metadata: the object itself (nothing when there is none);
//   - browse_children: every child of a container, or every match of a
//     search below it, in display order. The whole list, not one page:
//     write_result pages it, so TotalMatches is exact;
//   - browse_children_page (optional): the same answer for one window of
//     that list and the length of the whole list, for providers that can
//     read a window without the rest (Browse and Search call it; the
//     default lists everything through browse_children);
//   - event_variables: the value of ContainerUpdateIDs and SystemUpdateID
//     in an event;
//   - get_download_info / get_thumbnail_info: what "/download/file/..." and
//     "/download/thumb/..." send.
// Every operation runs on the worker thread of its request, several at
// once; a provider keeps no per-request state in the object. The event
// thread calls event_variables: a provider calls stop_events() first thing
// in its destructor, before its own fields go.
//
// Arguments: numbers (StartingIndex, RequestedCount) are read as 64-bit
// leading integers that saturate (upnp/soap_number.h); a negative start
// counts as 0 and a count of 0, a negative one or one beyond the list means
// "no limit". A missing argument reads as "". Errors are UPnP errors: 401
// unknown action, 402 BrowseFlag other than "BrowseMetadata" or
// "BrowseDirectChildren" (exact case), 701 empty object id. An object of an
// invalid type in the written window raises didl_error (HTTP 500).
//
// The game-console profile "xbox" (exact case) names the object by
// ContainerID in Browse and Search; every other client by ObjectID.
//
// SystemUpdateID: 64-bit, 1 at construction, raised by notify_change from
// any thread (crawler, plugins, web operations) and read by workers; atomic,
// never reset while the process runs.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/didl_object.h"
#include "upnp/upnp_server_links.h"
#include "upnp/upnp_service.h"

class http_request_context;
struct upnp_download_info;

class upnp_content_directory : public upnp_service {
public:
    static const char* const type_text;  // "urn:schemas-upnp-org:service:ContentDirectory:1"
    static const char* const id_text;    // "urn:schemas-upnp-org:serviceId:ContentDirectory"
    static const char* const path_text;  // "ContentDirectory"

    // server: the UPnP server whose URL builders give the resource
    // addresses (null: every address is "").
    explicit upnp_content_directory(upnp_server* server);
    ~upnp_content_directory() override;

    std::string service_type() const override { return type_text; }
    std::string service_id() const override { return id_text; }
    std::string path_name() const override { return path_text; }

    // Answers one action: outputs are added to `outputs`. Throws
    // upnp_exception (see above) or didl_error.
    void process_action(const std::string& profile, const std::string& action, const argument_map& inputs,
                        argument_map& outputs) override;
    // Browse and Search write their DIDL-Lite into the answer as it is made
    // (the bytes process_action's outputs give); the others as process_action.
    void answer_action(const std::string& profile, const std::string& action, const argument_map& inputs,
                       soap_answer& answer) override;
    // Result (DIDL-Lite of the window), NumberReturned, TotalMatches (the
    // whole list) and UpdateID (SystemUpdateID).
    virtual void write_result(const std::string& profile, const std::vector<didl_object>& list,
                              const std::string& filter, int64_t start, int64_t count, argument_map& outputs);
    // SystemUpdateID + 1, then an event to every subscriber at once.
    void notify_change() override;

    int64_t system_update_id() const { return system_update_id_.load(std::memory_order_acquire); }

    // The provider's side (see above); event_variables is the service's.
    // file_name: the name piece of a file URL, percent-decoded ("" when the
    // URL has none); null for a caller that names the object by its id
    // alone (the web interface). With a name the answer stays empty unless
    // it is the object's file_name, the name its resource URLs carry: a
    // client that probes for other names beside a resource (subtitles, the
    // URL's folder) gets 404, never the resource. The name is checked
    // before anything is made for the answer (a transcode, a resized copy).
    virtual void get_download_info(http_request_context& context, const std::string& profile,
                                   const std::string& object_id, const std::string* file_name,
                                   upnp_download_info& info) = 0;
    virtual void get_thumbnail_info(http_request_context& context, const std::string& profile,
                                    const std::string& object_id, upnp_download_info& info) = 0;
    virtual void browse_metadata(const std::string& profile, const std::string& object_id, const std::string& filter,
                                 int64_t& start, int64_t& count, std::vector<didl_object>& list) = 0;
    virtual void browse_children(const std::string& profile, const std::string& object_id, const std::string& criteria,
                                 const std::string& filter, int64_t& start, int64_t& count,
                                 std::vector<didl_object>& list) = 0;
    // The window of browse_children's list that write_result would write
    // (start entries skipped, at most count, 0 = no limit; start and count
    // at least 0), appended to `list`, and the length of the whole list in
    // `total`. The default calls browse_children for the whole list and
    // sets total to -1: the caller then pages with write_result.
    virtual void browse_children_page(const std::string& profile, const std::string& object_id,
                                      const std::string& criteria, const std::string& filter, int64_t& start,
                                      int64_t& count, std::vector<didl_object>& list, int64_t& total);

    // The uuid of the device that holds the service (the server's root
    // device before it is added; "" without either).
    std::string device_uuid() const;

private:
    // What a Browse or Search answers: the objects (the window only when
    // total >= 0, else the whole list), the filter and the window.
    struct window {
        std::vector<didl_object> list;
        std::string filter;
        int64_t start = 0;
        int64_t count = 0;
        int64_t total = -1;
    };
    void browse(const std::string& profile, const argument_map& inputs, argument_map& outputs);
    void search(const std::string& profile, const argument_map& inputs, argument_map& outputs);
    void list_browse(const std::string& profile, const argument_map& inputs, window& w);
    void list_search(const std::string& profile, const argument_map& inputs, window& w);
    // write_result for a list that holds only the window (total >= 0), or
    // write_result itself for the whole list (total -1).
    void write_window(const std::string& profile, const window& w, argument_map& outputs);
    void write_window(const std::string& profile, const window& w, soap_answer& answer);

    upnp_server_links links_;
    std::atomic<int64_t> system_update_id_{1};
};
