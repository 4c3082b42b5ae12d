/*
 * Turns each outcome into a short key and a sentence for a person. Only newer_release builds its
 * text from the release and channel fields, so those fields matter only for that outcome.
 */
#include "web/update_check_result.h"

std::string update_check_result::name() const {
    switch (outcome) {
        case up_to_date:
            return "current";
        case newer_release:
            return "newer";
        case unreachable:
            return "unreachable";
        case unreadable:
            return "unreadable";
        case checks_off:
            return "off";
    }
    // Reached only for a value outside the enumerators, such as a cast integer; it is reported as
    // unreachable.
    return "unreachable";
}

std::string update_check_result::sentence() const {
    switch (outcome) {
        case up_to_date:
            return "This is the newest release: there is no update";
        case newer_release:
            return "A newer release was found: " + release + " (" + channel + ")";
        case unreachable:
            return "The update site could not be reached";
        case unreadable:
            return "The update site did not answer with a release list";
        case checks_off:
            return "Update checks are off (setting general/update_check)";
    }
    // The same fallback as in name(): the unreachable sentence.
    return "The update site could not be reached";
}
