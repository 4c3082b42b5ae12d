#pragma once
// label_manager: the process's labels (sdk/label_table.h says what they
// are), for the parts that show texts without being handed a table: the
// media provider's titles, the start-up, the configuration.
#include <map>
#include <string>

#include "sdk/label_table.h"

class label_manager {
public:
    // The process's table (built on first use, never destroyed: lookups may
    // run at exit).
    static label_table& table();

    // Whether a locale names a language file and nothing else: 1 to 64 of
    // A-Z a-z 0-9 "_" "-" (no "/", "..", NUL). Locales come from the web
    // interface; a path made of any other text could reach other files.
    static bool is_valid_locale(const std::string& locale);

    // The process table's label_table::get_label, load_language and
    // list_languages.
    static std::string get_label(const std::string& id);
    static bool load_language(const std::string& locale);
    static std::map<std::string, std::string> list_languages();

    // Tests: read the languages from this folder ("" = the configuration's)
    // and forget the labels and the language list.
    static void set_folder_for_testing(const std::string& folder);
};
