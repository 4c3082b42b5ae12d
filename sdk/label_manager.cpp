/*
 * A thin static front over one process-wide label table, plus the locale check used before a
 * locale becomes part of a file path.
 */
#include "sdk/label_manager.h"

label_table& label_manager::table() {
    static label_table* table = new label_table();  // never destroyed: lookups may run at exit
    return *table;
}

bool label_manager::is_valid_locale(const std::string& locale) {
    // Example: "en_US" passes, "../x" fails on "." and "/", and a 65-character name fails on
    // length.
    if (locale.empty() || locale.size() > 64) return false;
    for (char c : locale) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string label_manager::get_label(const std::string& id) { return table().get_label(id); }

bool label_manager::load_language(const std::string& locale) { return table().load_language(locale); }

std::map<std::string, std::string> label_manager::list_languages() { return table().list_languages(); }

void label_manager::set_folder_for_testing(const std::string& folder) { table().set_folder(folder); }
