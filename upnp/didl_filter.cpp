/*
 * Matches names by searching the comma-wrapped filter text for ",name,", so only a whole list
 * entry matches.
 */
#include "upnp/didl_filter.h"

// The added commas let the first and last names match like middle ones; "*" alone sets all_.
didl_filter::didl_filter(const std::string& filter) : list_("," + filter + ","), all_(filter == "*") {}

bool didl_filter::allows(const std::string& name) const {
    if (all_) return true;
    std::string needle;
    needle.reserve(name.size() + 2);
    needle += ',';
    needle += name;
    needle += ',';
    return list_.find(needle) != std::string::npos;
}

bool didl_filter::allows_attribute(const std::string& element, const std::string& attribute) const {
    if (all_) return true;
    return allows("@" + attribute) || allows(element + "@" + attribute);
}
