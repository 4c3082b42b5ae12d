#include "sdk/label_manager.h"

#include <dirent.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"

namespace {

using label_map = std::map<std::string, std::string>;

struct label_state {
    std::shared_ptr<const label_map> labels = std::make_shared<const label_map>();  // atomic_load/store
    std::mutex languages_lock;
    label_map languages;  // under languages_lock
    std::mutex folder_lock;
    std::string folder_override;  // under folder_lock
};

label_state& state() {
    static label_state* s = new label_state();  // never destroyed: lookups may run at exit
    return *s;
}

std::string languages_folder() {
    label_state& s = state();
    {
        std::lock_guard<std::mutex> hold(s.folder_lock);
        if (!s.folder_override.empty()) return s.folder_override;
    }
    return configuration::instance().languages_folder();
}

}  // namespace

std::string label_manager::language_file_path(const std::string& locale) {
    return with_trailing_separator(languages_folder()) + locale + ".xml";
}

bool label_manager::is_valid_locale(const std::string& locale) {
    if (locale.empty() || locale.size() > 64) return false;
    for (char c : locale) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string label_manager::get_label(const std::string& id) {
    std::shared_ptr<const label_map> labels = std::atomic_load(&state().labels);
    auto found = labels->find(str_utils::to_lower(id));
    return found != labels->end() ? found->second : id;
}

bool label_manager::load_language(const std::string& locale) {
    const std::string path = language_file_path(locale);
    if (!is_valid_locale(locale) || !file_exists(path)) {
        LOG_ERROR << "Could not language file from " << path;
        return false;
    }
    TiXmlDocument doc;
    auto labels = std::make_shared<label_map>();
    if (!xml_load_file(doc, path)) {
        if (doc.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE) {
            LOG_ERROR << "Could not read language file " << path;
            if (str_utils::iequals(locale, "en_US")) return false;
            return load_language("en_US");
        }
        LOG_WARN << "Language file " << path << " is not valid XML (line " << doc.ErrorRow() << "): no labels loaded";
    } else if (const TiXmlElement* root = doc.RootElement()) {
        const TiXmlNode* first = root->FirstChild();
        if (first && first->ToElement()) {
            for (const TiXmlElement* e = first->ToElement(); e; e = e->NextSiblingElement()) {
                const char* id = e->Attribute("id");
                const char* text = e->GetText();
                (*labels)[str_utils::to_lower(id ? id : "")] = text ? text : "";
            }
        }
    }
    std::shared_ptr<const label_map> published = std::move(labels);
    std::atomic_store(&state().labels, published);
    return true;
}

std::map<std::string, std::string> label_manager::list_languages() {
    label_state& s = state();
    std::lock_guard<std::mutex> hold(s.languages_lock);
    if (!s.languages.empty()) return s.languages;
    const std::string folder = with_trailing_separator(languages_folder());
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return s.languages;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = folder + entry->d_name;
        if (!file_exists(path)) continue;  // ".", "..", folders
        TiXmlDocument doc;
        std::string name = "Unknown";
        if (xml_load_file(doc, path) && doc.RootElement()) {
            if (const char* lang = doc.RootElement()->Attribute("lang")) name = lang;
        }
        s.languages[path_stem(path)] = name;
    }
    ::closedir(dir);
    return s.languages;
}

void label_manager::set_folder_for_testing(const std::string& folder) {
    label_state& s = state();
    {
        std::lock_guard<std::mutex> hold(s.folder_lock);
        s.folder_override = folder;
    }
    {
        std::lock_guard<std::mutex> hold(s.languages_lock);
        s.languages.clear();
    }
    std::atomic_store(&s.labels, std::make_shared<const label_map>());
}
