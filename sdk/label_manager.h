#pragma once
// The texts that the server shows (media roots, "all items" entries,
// unknown artist/album/genre, crawl states, node labels of the navigation
// trees), looked up by label id in the language file of the configured
// locale.
//
// Language file: "<locale>.xml" in the languages folder
// (configuration::languages_folder). The root element (any name) carries
// "lang", the language's display name; each child element is one label:
// attribute "id" and the text:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <language lang="English">
//       <label id="media_music">Music</label>
//   </language>
//
// The walk starts at the root's first child, which must be an element (a
// leading comment ends it before the first label). Ids are kept lower-cased;
// an id that occurs twice keeps its last text. Files declared ISO-8859-1
// are read as Latin-1 and held as UTF-8, like every text here.
//
// Threads: any thread may look labels up while another reloads the file;
// a reload builds the new labels aside and swaps them in whole.
#include <map>
#include <string>

class label_manager {
public:
    // with_trailing_separator(languages folder) + locale + ".xml".
    static std::string language_file_path(const std::string& locale);
    // Whether a locale names a language file and nothing else: 1 to 64 of
    // A-Z a-z 0-9 "_" "-" (no "/", "..", NUL). Locales come from the web
    // interface; a path made of any other text could reach other files.
    static bool is_valid_locale(const std::string& locale);

    // The text of the label id, looked up in lower case; the id itself, as
    // given, when the language has no such label.
    static std::string get_label(const std::string& id);

    // Loads the language file of the locale:
    //   - a locale that is not valid, or without a file: logs the error
    //     "Could not language file from <path>", keeps the current labels,
    //     false;
    //   - a file that exists but cannot be read: the labels of "en_US"
    //     instead (for any other locale; the result is that load's), false
    //     for "en_US" itself;
    //   - a file that does not parse: no labels at all (every lookup gives
    //     its id), true;
    //   - otherwise the file's labels, true.
    static bool load_language(const std::string& locale);

    // Locale id (file name without extension) -> display name (the root's
    // "lang", "Unknown" when missing) of every file of the languages folder.
    // Read once, at the first call that finds any; languages added later are
    // listed after a restart.
    static std::map<std::string, std::string> list_languages();

    // Tests: read the languages from this folder ("" = the configuration's)
    // and forget the labels and the language list.
    static void set_folder_for_testing(const std::string& folder);
};
