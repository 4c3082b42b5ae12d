/*
 * fixed_links answers the DIDL resource and thumbnail lookups with constant-host URLs built from
 * uuid, profile, object id and file name. It gives no subtitle URL and drops logged DIDL.
 * tracks(n) builds n audio tracks under one parent, each with a single MP3 resource, so a DIDL or
 * SOAP writer can run without a server.
 */
#pragma once
// A page of music tracks with every property, and fixed resource addresses,
// for the DIDL-Lite and SOAP answer benchmarks.
#include <string>
#include <vector>

#include "upnp/didl_links.h"

namespace kr_bench {

class fixed_links : public didl_links {
public:
    std::string get_resource_url(const std::string& uuid, const std::string& profile,
                                 const didl_object& o) const override {
        return "http://192.168.1.20:5001/download/file/" + uuid + "/" + profile + "/" + o.id + "/" + o.file_name;
    }
    std::string get_thumbnail_url(const std::string& uuid, const std::string& profile,
                                  const didl_object& o) const override {
        return "http://192.168.1.20:5001/download/thumb/" + uuid + "/" + profile + "/" + o.id;
    }
    std::string get_subtitle_url(const std::string&, const std::string&, int, const didl_object&) const override {
        return std::string();
    }
    void log_didl(const std::string&) const override {}
};

inline std::vector<didl_object> tracks(int n) {
    std::vector<didl_object> list;
    list.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Ids start at 100000. The "&" in each title has to be escaped whenever the title is
        // written into XML.
        didl_object o("M2$C1234$" + std::to_string(100000 + i), "M2$C1234",
                      "Track number " + std::to_string(i) + " & more", object_type_audio_track);
        o.file_name = "Track " + std::to_string(i) + ".mp3";
        o.artist = "Some Artist";
        o.album = "Some Album (Deluxe Edition)";
        o.genre = "Rock";
        o.date = "2011-05-03";
        // Track numbers cycle from 1 to 20.
        o.track_index = i % 20 + 1;
        didl_resource r;
        r.mime_type = "audio/mpeg";
        r.size = 7340032;
        r.duration = 245;
        r.bitrate = 320;
        r.sample_rate = 44100;
        r.channels = 2;
        o.resources.push_back(r);
        list.push_back(std::move(o));
    }
    return list;
}

}  // namespace kr_bench
