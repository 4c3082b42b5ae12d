#pragma once
// One renderer profile ("profile" element of profiles.xml): how one kind of
// network client is recognised and what it is told.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "media_types/mime_entry.h"
#include "media_types/profile_detector.h"
#include "media_types/transcode_rule.h"

// The profile of the game console ("xbox"), compared exactly: it asks for
// fixed container ids, names the object by ContainerID and sees another
// device description.
inline constexpr const char* xbox_profile_name = "xbox";
inline bool is_xbox_profile(const std::string& profile) { return profile == xbox_profile_name; }

struct client_profile {
    std::string name;
    std::set<std::string> removed_mime_types;  // exact keys
    std::vector<profile_detector> detectors;
    int viewport_width = 0;
    int viewport_height = 0;
    std::string model_name;
    std::string model_number;
    std::string manufacturer;
    std::string music_root;
    std::string photo_root;
    std::string video_root;
    std::map<std::string, std::string> renames;        // exact keys
    std::map<std::string, transcode_rule> transcodes;  // by source MIME type, exact
    std::vector<mime_entry> mime_types;
};
