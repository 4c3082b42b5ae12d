// The ContentDirectory's Browse of one page: the children of a folder row
// read without building the whole folder.
//
// browse_children lists every child (whole rows, resources for the window
// only) and write_result pages the list. For the children of a folder row
// (folder browsing below a folder node) the same answer comes from a light
// read of the folder in listing order (get_child_entries: ID, TYPE, path and
// codecs, walked along an index, no sort), the client's filter applied to
// that (items whose MIME type for the client is
// "application/octet-stream" are left out, of the page and of the total
// alike), and whole rows read only for the window. The ids the filter kept
// stay on the pooled connection for the next page of the same folder, for
// as long as the library, the profile and the loaded profiles stay.
#include <algorithm>
#include <memory>
#include <vector>

#include "library/media_db_snapshot.h"
#include "library/pooled_database.h"
#include "media_types/client_profile.h"
#include "media_types/file_type.h"
#include "provider/media_provider.h"
#include "provider/navigation_query.h"
#include "sdk/configuration.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

std::string clean_id(const std::string& id) {
    std::string text = str_utils::trim(id, ' ');
    while (!text.empty() && text.back() == '$') text.pop_back();
    return text;
}

// Whether browse_children keeps a child: media_item::client_mime_type for
// the child's type, extension and codec (the path counts only by its
// extension, which is the extension of FILENAME), asked once per kind of
// file of the folder.
class listed_filter {
public:
    explicit listed_filter(const std::string& profile) : profile_(profile) {}

    bool keep(const child_entry& e) {
        const std::string* codec = nullptr;
        static const std::string no_codec;
        switch (e.type) {
            case object_type_picture:
                codec = &no_codec;
                break;
            case object_type_audio_track:
                codec = &e.audio_codec;
                break;
            case object_type_video:
                codec = &e.video_codec;
                break;
            case object_type_audio_item:
                return false;  // no MIME type of its own: always left out
            default:
                return true;  // containers
        }
        const std::string extension = path_extension_lower(e.file_name);
        for (const known& k : known_) {
            if (k.type == e.type && k.extension == extension && k.codec == *codec) return k.kept;
        }
        const bool kept = client_mime_type(profile_, e.file_name, *codec) != default_mime_type;
        known_.push_back(known{e.type, extension, *codec, kept});
        return kept;
    }

private:
    struct known {
        int32_t type;
        std::string extension;
        std::string codec;
        bool kept;
    };
    const std::string& profile_;
    std::vector<known> known_;
};

}  // namespace

void media_provider::browse_children_page(const std::string& profile, const std::string& object_id,
                                          const std::string& criteria, const std::string& filter, int64_t& start,
                                          int64_t& count, std::vector<didl_object>& list, int64_t& total) {
    if (!is_xbox_profile(profile) && browse_folder_page(profile, object_id, start, count, list, total)) return;
    total = -1;
    browse_children(profile, object_id, criteria, filter, start, count, list);
}

bool media_provider::browse_folder_page(const std::string& profile, const std::string& object_id, int64_t start,
                                        int64_t count, std::vector<didl_object>& list, int64_t& total) {
    // The conditions under which list_children lists a folder row's
    // children (media_provider_navigation.cpp).
    object_id_path path;
    if (!resolve_object_path(profile, object_id, path) || path.size() < 3) return false;
    const ::object_id last = path.last();
    if (last.number == -1) return false;
    const int64_t media_number = path[0].number;
    if (media_number < 1 || media_number > 3) return false;
    const ::object_id& second = path[1];
    if (second.kind != object_id::kind_media_root && second.kind != object_id::kind_collapsed) return false;
    const auto cfg = configuration::get();
    const nav_tree* tree = cfg->navigation.tree(media_kind_bit(media_number));
    if (tree == nullptr || second.number < 0 || second.number >= static_cast<int64_t>(tree->nodes.size())) {
        return false;
    }
    const nav_level& node = tree->nodes[static_cast<std::size_t>(second.number)];
    if (node.entries.empty() || node.entries.front().kind != nav_kind_folder) return false;
    const std::size_t depth = path.size() - 2;
    if ((depth == 1 && last.kind == object_id::kind_view) || last.kind == object_id::kind_all) return false;

    pooled_database pooled(database_path_);
    if (!pooled.is_open()) return false;
    media_database& db = *pooled;
    // One read transaction for every statement of the page: one snapshot
    // of the library, and its locks taken once instead of per row.
    media_db_snapshot snapshot(db);
    snapshot.begin();
    // The kept list of the folder on this connection serves while the
    // library, the profile and the loaded profiles are the same: a client
    // that pages through a folder reads the folder once.
    const std::shared_ptr<const void> profiles = current_profiles();
    const std::string version = db.library_version();
    child_listing& kept = db.kept_listing();
    if (version.empty() || kept.version != version || kept.parent_row_id != last.number || kept.key != profile ||
        kept.token != profiles) {
        kept = child_listing();
        std::vector<child_entry> entries;
        if (media_row_enabled(db, last.number) && !db.get_child_entries(last.number, entries)) return false;
        listed_filter filter(profile);
        std::vector<int64_t> ids;
        ids.reserve(entries.size());
        for (const child_entry& e : entries) {
            if (filter.keep(e)) ids.push_back(e.row_id);
        }
        if (!version.empty())
            kept = child_listing{last.number, profile, profiles, version, std::move(ids)};
        else
            kept.row_ids = std::move(ids);
    }
    const int64_t listed = static_cast<int64_t>(kept.row_ids.size());
    const int64_t first = std::min<int64_t>(std::max<int64_t>(start, 0), listed);
    const int64_t last_position = count > 0 && count < listed - first ? first + count : listed;
    const std::vector<int64_t> window(kept.row_ids.begin() + first, kept.row_ids.begin() + last_position);
    const int64_t position = listed;
    if (version.empty()) kept = child_listing();
    std::vector<media_item> rows;
    if (!db.get_media_rows(window, rows)) return false;

    total = position;
    const std::string requested = clean_id(object_id);
    list.reserve(list.size() + rows.size());
    for (media_item& child : rows) {
        child.id = requested + "$" + std::to_string(child.row_id);
        child.parent_id = requested;
        if (is_valid_object_type(child.type)) child.build_resources(profile);
        list.push_back(std::move(child));
    }
    return true;
}
