#pragma once
// profile_set: the renderer profiles of one reading of profiles.xml, with
// the default profile. Built once and never changed afterwards: readers
// share it through a std::shared_ptr<const profile_set> (media_types/file_type.h),
// and a reload publishes a whole new set.
#include <string>
#include <unordered_map>
#include <vector>

#include "media_types/client_profile.h"

class profile_set {
public:
    // Profiles in file order; default_index -1 when there is no default.
    profile_set(std::vector<client_profile> profiles, int default_index);

    const std::vector<client_profile>& profiles() const { return profiles_; }
    // Null when there is none.
    const client_profile* default_profile() const;
    // The first profile of that name (any case); null when none.
    const client_profile* find(const std::string& name) const;

    // The default profile's first entry for a lower-case extension with its
    // dot; null when none (a map, since this runs for every file and answer).
    const mime_entry* default_entry_by_extension(const std::string& lower_extension) const;

private:
    std::vector<client_profile> profiles_;
    int default_index_;
    std::unordered_map<std::string, const mime_entry*> default_extensions_;
};
