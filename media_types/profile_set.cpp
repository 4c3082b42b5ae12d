/*
 * Holds the profiles of one load and indexes the default profile's extensions once at
 * construction, so each per-file lookup is a single hash lookup. The map stores pointers into
 * profiles_, which stay valid because profiles_ is not changed after the constructor.
 */
#include "media_types/profile_set.h"

#include "utils/str_utils.h"

profile_set::profile_set(std::vector<client_profile> profiles, int default_index)
    : profiles_(std::move(profiles)), default_index_(default_index) {
    if (const client_profile* def = default_profile()) {
        for (const mime_entry& entry : def->mime_types) {
            for (const std::string& ext : entry.extensions) {
                // emplace ignores a repeated key, so when ".mp4" is listed under two entries, the
                // first in file order stays. Keys are lowered, so callers must pass lower case.
                default_extensions_.emplace(str_utils::to_lower(ext), &entry);  // the first one stays
            }
        }
    }
}

const client_profile* profile_set::default_profile() const {
    // An out-of-range index, including -1, means there is no default.
    if (default_index_ < 0 || default_index_ >= static_cast<int>(profiles_.size())) return nullptr;
    return &profiles_[static_cast<std::size_t>(default_index_)];
}

const client_profile* profile_set::find(const std::string& name) const {
    for (const client_profile& p : profiles_) {
        if (str_utils::iequals(p.name, name)) return &p;
    }
    return nullptr;
}

const mime_entry* profile_set::default_entry_by_extension(const std::string& lower_extension) const {
    auto it = default_extensions_.find(lower_extension);
    return it == default_extensions_.end() ? nullptr : it->second;
}
