#pragma once
// A small content provider for the ContentDirectory tests: a fixed tree
// that answers Browse and Search like the media provider does (the object
// itself, or every child in display order) and records what it was asked.
//
//   "0"        root container, children "1".."25" (storage folders)
//   "5", "7"   each with one picture "<n>$1"
//   "music"    one music album and two tracks whose titles hold
//              characters XML must escape and non-ASCII letters
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/upnp_download_info.h"
#include "upnp/upnp_content_directory.h"

namespace kr_test {

// A title that needs every kind of escaping.
inline const char* const tricky_title =
    "Tom & Jerry <live> \"quoted\" 'single' Beyonc\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";

class fake_content_provider : public upnp_content_directory {
public:
    explicit fake_content_provider(upnp_server* server) : upnp_content_directory(server) {
        for (int i = 1; i <= 25; ++i) {
            children["0"].emplace_back(std::to_string(i), "0", "Folder " + std::to_string(i),
                                       object_type_storage_folder);
        }
        children["5"].emplace_back("5$1", "5", "Five's child", object_type_picture);
        children["7"].emplace_back("7$1", "7", "Seven's child", object_type_picture);

        didl_object album("music$A", "music", "Album", object_type_music_album);
        album.child_count = 2;
        children["music"].push_back(album);
        for (int i = 1; i <= 2; ++i) {
            didl_object track("music$" + std::to_string(i), "music", tricky_title, object_type_audio_track);
            track.file_name = "Track " + std::to_string(i) + " & co.mp3";
            track.artist = "Art & Co";
            track.album = "Album";
            track.date = "2011-05-03";
            track.track_index = i;
            didl_resource res;
            res.mime_type = "audio/mpeg";
            res.size = 1000 * i;
            res.duration = 3725;
            res.bitrate = 128;
            track.resources.push_back(res);
            children["music"].push_back(track);
        }
    }
    ~fake_content_provider() override { stop_events(); }

    std::string event_variables(const std::string& variable) override {
        if (variable == "SystemUpdateID") return std::to_string(system_update_id());
        if (variable == "ContainerUpdateIDs") return "1," + std::to_string(system_update_id());
        return std::string();
    }
    void get_download_info(http_request_context&, const std::string&, const std::string&, const std::string*,
                           upnp_download_info&) override {}
    void get_thumbnail_info(http_request_context&, const std::string&, const std::string&,
                            upnp_download_info&) override {}

    void browse_metadata(const std::string& profile, const std::string& id, const std::string&, int64_t& start,
                         int64_t& count, std::vector<didl_object>& list) override {
        record(profile, id, std::string());
        start = 0;
        count = 0;
        if (id == "0" || children.count(id)) {
            list.emplace_back(id, id == "0" ? "-1" : "0", "Object " + id, object_type_container);
            count = 1;
        }
    }
    void browse_children(const std::string& profile, const std::string& id, const std::string& criteria,
                         const std::string&, int64_t&, int64_t&, std::vector<didl_object>& list) override {
        record(profile, id, criteria);
        const auto it = children.find(id);
        if (it != children.end()) list = it->second;
    }

    struct call {
        std::string profile, id, criteria;
    };
    call last() const {
        std::lock_guard<std::mutex> guard(lock_);
        return last_;
    }

    // Filled before use; read by the workers.
    std::map<std::string, std::vector<didl_object>> children;

private:
    void record(const std::string& profile, const std::string& id, const std::string& criteria) {
        std::lock_guard<std::mutex> guard(lock_);
        last_ = {profile, id, criteria};
    }

    mutable std::mutex lock_;
    call last_;
};

}  // namespace kr_test
