#pragma once
// One detector of a renderer profile: the request header `field` contains
// `value` (any case). A matching detector that is not required selects its
// profile at once; a profile with required detectors needs all of them.
#include <string>

struct profile_detector {
    std::string field;  // header name
    std::string value;
    bool required = false;
};
