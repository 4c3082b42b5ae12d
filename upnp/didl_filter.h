#pragma once
// The property filter of a Browse or Search request (its Filter argument):
// "*" allows every property; otherwise a comma-separated list of names,
// matched exactly (case-sensitive, blanks are part of a name). An attribute
// A of an element E is allowed when "@A" or "E@A" is listed (res@size,
// @childCount). A plain value; any thread.
#include <string>

class didl_filter {
public:
    explicit didl_filter(const std::string& filter);

    bool allows(const std::string& name) const;
    bool allows_attribute(const std::string& element, const std::string& attribute) const;
    bool allows_everything() const { return all_; }

private:
    std::string list_;  // "," + filter + ","
    bool all_;
};
