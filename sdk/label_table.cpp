/*
 * Holds the current labels as an immutable map behind a shared pointer. Readers load the pointer
 * and load_language replaces it atomically, so lookups need no lock and always see one whole map.
 * The folder override and the cached language list each have their own mutex.
 */
#include "sdk/label_table.h"

#include <dirent.h>

#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"

// Starts with an empty map so get_label works before any language is loaded.
label_table::label_table(const std::string& folder) : labels_(std::make_shared<const label_map>()), folder_(folder) {}

std::string label_table::languages_folder() const {
    {
        std::lock_guard<std::mutex> hold(folder_lock_);
        if (!folder_.empty()) return folder_;
    }
    // An empty folder falls back to the configuration's languages folder.
    return configuration::instance().languages_folder();
}

std::string label_table::language_file_path(const std::string& locale) const {
    return with_trailing_separator(languages_folder()) + locale + ".xml";
}

std::string label_table::get_label(const std::string& id) const {
    std::shared_ptr<const label_map> labels = std::atomic_load(&labels_);
    // Keys are stored lowercased, so lookups ignore case. An unknown id comes back as given:
    // "Music" with no entry gives "Music".
    auto found = labels->find(str_utils::to_lower(id));
    return found != labels->end() ? found->second : id;
}

bool label_table::load_language(const std::string& locale) {
    const std::string path = language_file_path(locale);
    // An invalid locale is refused before the path built from it is checked on disk.
    if (!label_manager::is_valid_locale(locale) || !file_exists(path)) {
        LOG_ERROR << "Could not language file from " << path;
        return false;
    }
    TiXmlDocument doc;
    auto labels = std::make_shared<label_map>();
    if (!xml_load_file(doc, path)) {
        // Only a file that cannot be opened falls back to en_US. The en_US test stops the
        // recursion when that file is unreadable too.
        if (doc.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE) {
            LOG_ERROR << "Could not read language file " << path;
            if (str_utils::iequals(locale, "en_US")) return false;
            return load_language("en_US");
        }
        // Malformed XML still publishes an empty map below, so every label then shows as its id.
        LOG_WARN << "Language file " << path << " is not valid XML (line " << doc.ErrorRow() << "): no labels loaded";
    } else if (const TiXmlElement* root = doc.RootElement()) {
        // Labels are the root's child elements, read only when the first child node is an element.
        // A leading comment or text leaves the map empty.
        const TiXmlNode* first = root->FirstChild();
        if (first && first->ToElement()) {
            for (const TiXmlElement* e = first->ToElement(); e; e = e->NextSiblingElement()) {
                // A missing id attribute maps to the empty key, and a later duplicate id
                // overwrites the earlier one.
                const char* id = e->Attribute("id");
                const char* text = e->GetText();
                (*labels)[str_utils::to_lower(id ? id : "")] = text ? text : "";
            }
        }
    }
    std::shared_ptr<const label_map> published = std::move(labels);
    // The new map is published in one atomic store. Readers still holding the old map keep it
    // alive until they finish.
    std::atomic_store(&labels_, published);
    return true;
}

std::map<std::string, std::string> label_table::list_languages() {
    std::lock_guard<std::mutex> hold(languages_lock_);
    // The list is built once and cached until set_folder clears it. An empty result is rebuilt on
    // every call.
    if (!languages_.empty()) return languages_;
    const std::string folder = with_trailing_separator(languages_folder());
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return languages_;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = folder + entry->d_name;
        if (!file_exists(path)) continue;  // ".", "..", folders
        TiXmlDocument doc;
        // A file without a readable root "lang" attribute is listed as "Unknown". Every file
        // counts, keyed by its name without extension.
        std::string name = "Unknown";
        if (xml_load_file(doc, path) && doc.RootElement()) {
            if (const char* lang = doc.RootElement()->Attribute("lang")) name = lang;
        }
        languages_[path_stem(path)] = name;
    }
    ::closedir(dir);
    return languages_;
}

void label_table::set_folder(const std::string& folder) {
    {
        std::lock_guard<std::mutex> hold(folder_lock_);
        folder_ = folder;
    }
    {
        std::lock_guard<std::mutex> hold(languages_lock_);
        languages_.clear();
    }
    // The labels are reset to an empty map rather than reloaded.
    std::atomic_store(&labels_, std::make_shared<const label_map>());
}
