#pragma once
// Why an update of the settings is refused (configuration::apply_update):
// a sentence for a person, a program and the log, and the same in parts, so
// that a page can word it in the person's language with the label of the
// field it is about.
//
//   sentence  "The setting general/scan_time takes a whole number from 0 to
//             23, not \"99\"" (it names the settings by their keys)
//   reason    what is wrong, one word, with the values it comes with:
//               too_long        length, unit ("characters" or "bytes")
//               too_many        items (the most entries a list may hold)
//               entry_too_long  length, unit
//               entry_form      entry (as posted, cut to 40 bytes), form
//                               ("port" or "address")
//               text_form       value (as posted, cut), form ("host")
//               number_range    low, high, value (as posted, cut)
//               password_needed area ("administration" or "library")
//               self_excluded   address (the sender's)
//               value_needed    (none: a key that needs a value was
//                               posted empty)
//   settings  the keys it concerns, the one to correct first first (for
//             password_needed the missing user name and password)
//   values    the values above, by name, in that order
//
// A refusal with an empty sentence is none.
#include <string>
#include <utility>
#include <vector>

struct config_refusal {
    std::string sentence;
    std::string reason;
    std::vector<std::string> settings;
    std::vector<std::pair<std::string, std::string>> values;

    bool empty() const { return sentence.empty(); }
};
