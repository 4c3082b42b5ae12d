#pragma once
// update_check_result: what one update check found (host/update_checker.h),
// as the program hands it to the web interface (web/host_control.h) and its
// route GET /utils/check_update tells it (web/handler_utils.h).
#include <string>

struct update_check_result {
    enum outcome_kind {
        up_to_date,     // the release list holds no newer release of the channel
        newer_release,  // one was found: release, channel
        unreachable,    // no release list came (no answer, an error status, a stop)
        unreadable,     // an answer came, but it is no release list
        checks_off,     // general/update_check is "none": the site is not asked
    };
    outcome_kind outcome = unreachable;
    std::string release;  // newer_release: its version, "2.1.6.0"
    std::string channel;  // newer_release: "stable" or "beta"

    // "current", "newer", "unreachable", "unreadable", "off".
    std::string name() const;
    // The outcome for a person: "A newer release was found: 2.1.6.0
    // (stable)", "The update site could not be reached" ...
    std::string sentence() const;
};
