#pragma once
// label_table: the texts that the server shows (media roots, "all items"
// entries, unknown artist/album/genre, crawl states, node labels of the
// navigation trees), looked up by label id in the language file of a
// locale, and the list of the language files. The process's table is
// label_manager::table() (sdk/label_manager.h); a part that is handed a
// table (the web interface) uses that one.
//
// Language file: "<locale>.xml" in the languages folder
// (configuration::languages_folder unless a folder is given). The root
// element (any name) carries "lang", the language's display name; each
// child element is one label: attribute "id" and the text:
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
#include <memory>
#include <mutex>
#include <string>

class label_table {
public:
    // The languages folder: "" means the configuration's.
    explicit label_table(const std::string& folder = std::string());
    label_table(const label_table&) = delete;
    label_table& operator=(const label_table&) = delete;

    // with_trailing_separator(languages folder) + locale + ".xml".
    std::string language_file_path(const std::string& locale) const;

    // The text of the label id, looked up in lower case; the id itself, as
    // given, when the language has no such label.
    std::string get_label(const std::string& id) const;

    // Loads the language file of the locale:
    //   - a locale that is not valid (label_manager::is_valid_locale), or
    //     without a file: logs the error "Could not language file from
    //     <path>", keeps the current labels, false;
    //   - a file that exists but cannot be read: the labels of "en_US"
    //     instead (for any other locale; the result is that load's), false
    //     for "en_US" itself;
    //   - a file that does not parse: no labels at all (every lookup gives
    //     its id), true;
    //   - otherwise the file's labels, true.
    bool load_language(const std::string& locale);

    // Locale id (file name without extension) -> display name (the root's
    // "lang", "Unknown" when missing) of every file of the languages folder.
    // Read once, at the first call that finds any; languages added later are
    // listed after a restart.
    std::map<std::string, std::string> list_languages();

    // Reads the languages from this folder ("" = the configuration's) and
    // forgets the labels and the language list.
    void set_folder(const std::string& folder);

private:
    using label_map = std::map<std::string, std::string>;

    std::string languages_folder() const;

    std::shared_ptr<const label_map> labels_;  // atomic_load/store
    std::mutex languages_lock_;
    label_map languages_;  // under languages_lock_
    mutable std::mutex folder_lock_;
    std::string folder_;  // under folder_lock_
};
