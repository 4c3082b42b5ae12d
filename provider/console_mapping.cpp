/*
 * Maps the object ids and search criteria that Xbox-profile clients send to internal object id
 * paths, together with the navigation levels used to browse them. resolve_object_path is the entry
 * point. For an Xbox profile it calls map_xbox_object_id, which picks a media root and navigation
 * level from the first id number and passes number 1 on to map_xbox_criteria. When that gives no
 * path, the id is parsed as it stands. For other profiles the profile's root prefixes are
 * rewritten to media roots 1, 2 or 3 before parsing. mapping is filled as a side effect and
 * cleared when resolution fails.
 */
#include "provider/console_mapping.h"

#include <exception>

#include "media_types/file_type.h"
#include "provider/navigation_query.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/container.h"
#include "sdk/object_type.h"
#include "utils/str_utils.h"

namespace {

const char* const malformed_criteria = "Malformed Microsoft XBox criteria";

object_id media_root(int64_t number) { return object_id(object_id::kind_media_root, number); }

nav_level node_of(std::vector<nav_level::entry> entries) { return nav_level(std::string(), std::move(entries)); }

// A case-insensitive exact match against four music classes; any other class only logs a warning.
bool is_music_class(const std::string& value) {
    for (const char* c : {"object.container.person.musicArtist", "object.container.album.musicAlbum",
                          "object.item.audioItem.musicTrack", "object.item.audioItem"}) {
        if (str_utils::iequals(value, c)) return true;
    }
    return false;
}

// Only these exact spellings, quoted or bare, count as show-all, so different spacing is not
// recognised.
bool is_show_all_audio(const std::string& criteria) {
    return str_utils::iequals(criteria, "(upnp:class derivedfrom \"object.item.audioItem\")") ||
           str_utils::iequals(criteria, "(upnp:class derivedfrom object.item.audioItem)");
}

bool is_show_all_photos(const std::string& criteria) {
    return str_utils::iequals(criteria, "(upnp:class = \"object.item.imageItem.photo\")") ||
           str_utils::iequals(criteria, "(upnp:class = object.item.imageItem.photo)");
}

// Blanks are trimmed before quotes, so ' "Abc" ' gives Abc.
std::string trim_quotes(const std::string& text) { return str_utils::trim(str_utils::trim(text, ' '), '"'); }

// The criteria's clauses: split at every ") and (" (any case).
std::vector<std::string> criteria_clauses(const std::string& criteria) {
    // Example: (upnp:class = "x") AND (upnp:artist = "y") gives (upnp:class = "x" and upnp:artist
    // = "y"). With no separator the whole criteria is one clause.
    std::vector<std::string> clauses;
    const std::string separator = ") and (";
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = str_utils::ifind(criteria, separator, start);
        if (at == std::string::npos) {
            clauses.push_back(criteria.substr(start));
            break;
        }
        clauses.push_back(criteria.substr(start, at - start));
        start = at + separator.size();
    }
    return clauses;
}

}  // namespace

object_id_path map_xbox_criteria(media_database* db, const std::string& criteria, nav_tree& mapping) {
    object_id_path path;
    // Criteria shorter than six characters are rejected, and the empty path tells callers that
    // nothing was mapped.
    if (criteria.size() < 6) {
        LOG_WARN << malformed_criteria;
        return object_id_path();
    }
    std::vector<nav_level::entry> levels;
    for (const std::string& raw : criteria_clauses(criteria)) {
        std::string clause = str_utils::trim(raw, ' ');
        // The outer parentheses: the split leaves the first clause with its
        // opening one and the last with its closing one.
        if (!clause.empty() && clause.front() == '(') clause.erase(0, 1);
        if (!clause.empty() && clause.back() == ')') clause.pop_back();
        // derivedfrom becomes "=" so both operators split alike. A clause with no "=" or with more
        // than one, including a value that holds "=", aborts the whole mapping.
        clause = str_utils::replace_all(clause, "derivedfrom", "=");
        const string_list pieces = str_utils::split(clause, "=");
        if (pieces.size() != 2) {
            LOG_WARN << malformed_criteria;
            return object_id_path();
        }
        const std::string property = trim_quotes(pieces[0]);
        const std::string value = trim_quotes(pieces[1]);
        // A music class sets the artist and album levels and starts the path at media root 2, then
        // 0. It only warns when the path already has steps, so an artist clause placed before the
        // class clause blocks those levels.
        if (str_utils::iequals(property, "upnp:class")) {
            if (!is_music_class(value)) {
                LOG_WARN << "Unknown UPnP class in Microsoft XBox criteria: " << value;
            } else if (!path.empty()) {
                LOG_WARN << malformed_criteria;
            } else {
                levels = {{nav_kind_artist, 0}, {nav_kind_album, 0}};
                path.push(media_root(2));
                path.push(media_root(0));
            }
        } else if (str_utils::iequals(property, "upnp:artist")) {
            LOG_DEBUG << "MS XBox criteria on artist " << value;
            container row;
            // A missing database or an artist with no exact match still adds a step, with id -1.
            const bool found =
                db != nullptr && find_container_exact(*db, object_type_music_artist, value, std::string(), row);
            path.push(object_id(object_id::kind_container, found ? row.id : -1));
        } else {
            LOG_WARN << "Unknown MS XBox criteria";
        }
    }
    // Levels are only added when a class clause set them, so artist-only criteria give a path with
    // no navigation node.
    if (!levels.empty()) mapping.nodes.push_back(node_of(std::move(levels)));
    return path;
}

object_id_path map_xbox_object_id(media_database* db, const std::string& object_id, const std::string& criteria,
                                  nav_tree& mapping) {
    object_id_path path;
    const std::string text = str_utils::trim(object_id, ' ');
    // "F" is replaced by "0" so the rest parses like a media id. The parsed first element is
    // dropped and the others follow media root 2, then 0, under a playlist level.
    if (!text.empty() && text.front() == 'F') {
        LOG_DEBUG << "Microsoft XBox playlist ObjectID processing";
        object_id_path id;
        if (!object_id_path::try_parse("0" + text.substr(1), id)) return object_id_path();
        mapping.nodes.push_back(node_of({{nav_kind_playlist, 0}}));
        path.push(media_root(2));
        path.push(media_root(0));
        for (std::size_t i = 1; i < id.size(); ++i) path.push(id[i]);
        return path;
    }
    object_id_path id;
    // The first element must be a media id, because its number picks the branch below.
    if (!object_id_path::try_parse(text, id) || id.empty() || id[0].kind != object_id::kind_media) {
        return object_id_path();
    }
    const auto cfg = configuration::get();
    const auto copy_tree = [&](int media_kind) {
        // The configured tree for that media kind replaces every node; when none is configured,
        // mapping keeps what it had.
        if (const nav_tree* tree = cfg->navigation.tree(media_kind)) mapping.nodes = tree->nodes;
    };
    // 1 maps through the criteria, 4 all songs, 5 genres, 6 artists then albums, 7 albums (all
    // under media root 2), 15 the video root 3 and 16 the picture root 1. Any other number gives
    // no path.
    switch (id[0].number) {
        case 1:
            LOG_DEBUG << "Microsoft XBox special Criteria processing: " << criteria;
            path = map_xbox_criteria(db, criteria, mapping);
            break;
        case 4:
            LOG_DEBUG << "Microsoft XBox songs ObjectID processing";
            mapping.nodes.push_back(node_of({{nav_kind_folder, 0}}));
            path.push(media_root(2));
            path.push(::object_id(object_id::kind_all, 0));
            break;
        case 5:
            LOG_DEBUG << "Microsoft XBox genres ObjectID processing";
            mapping.nodes.push_back(node_of({{nav_kind_genre, 0}}));
            path.push(media_root(2));
            path.push(media_root(0));
            break;
        case 6:
            LOG_DEBUG << "Microsoft XBox artists ObjectID processing";
            mapping.nodes.push_back(node_of({{nav_kind_artist, 0}, {nav_kind_album, 0}}));
            path.push(media_root(2));
            path.push(media_root(0));
            break;
        case 7:
            LOG_DEBUG << "Microsoft XBox albums ObjectID processing";
            mapping.nodes.push_back(node_of({{nav_kind_album, 0}}));
            path.push(media_root(2));
            path.push(media_root(0));
            break;
        case 15:
            LOG_DEBUG << "Microsoft XBox videos ObjectID processing";
            copy_tree(media_kind_video);
            path.push(media_root(3));
            break;
        case 16:
            LOG_DEBUG << "Microsoft XBox pictures ObjectID processing";
            copy_tree(media_kind_image);
            path.push(media_root(1));
            break;
        default:
            return object_id_path();
    }
    // The remaining elements of the id go below the chosen root, after the criteria steps too for
    // number 1.
    for (std::size_t i = 1; i < id.size(); ++i) path.push(id[i]);

    const bool all_audio = is_show_all_audio(criteria);
    // Audio is tested first, so photos are checked only when the criteria is not the audio one.
    const bool all_photos = !all_audio && is_show_all_photos(criteria);
    if ((all_audio || all_photos) && !mapping.nodes.empty()) {
        // Every element that is not collapsed counts, the leading media id included. Show-all is
        // added when this count is at most the number of entries in the first level, or for photos
        // when that level starts with folders. Example: artist and album level (2 entries) with 2
        // counted elements gives 2 <= 2, so kind_all is appended.
        std::size_t elements = 0;
        for (const ::object_id& e : id.ids()) {
            if (e.kind != object_id::kind_collapsed) ++elements;
        }
        const nav_level& first = mapping.nodes.front();
        const bool folder_first = !first.entries.empty() && first.entries.front().kind == nav_kind_folder;
        if (elements <= first.entries.size() || (all_photos && folder_first)) {
            LOG_DEBUG << "Microsoft XBox show all criteria processing";
            path.push(::object_id(object_id::kind_all, 0));
        }
    }
    return path;
}

bool resolve_object_path(const std::string& profile, object_id_path& out, media_database* db,
                         const std::string& object_id, const std::string& criteria, nav_tree& mapping) {
    try {
        object_id_path path;
        if (is_xbox_profile(profile)) {
            path = map_xbox_object_id(db, object_id, criteria, mapping);
            if (!path.empty()) {
                out = std::move(path);
                return true;
            }
            // Nodes left by a failed Xbox mapping are cleared before the raw id is parsed.
            mapping.nodes.clear();
            return object_id_path::try_parse(object_id, out);
        }
        std::string text = object_id;
        if (auto p = find_profile(profile)) {
            // Prefixes are tried in the order photo (1), music (2), video (3), and the first
            // replacement stops the rest. An unknown profile leaves the id unchanged.
            if (!replace_id_prefix(text, p->photo_root, 1) && !replace_id_prefix(text, p->music_root, 2)) {
                replace_id_prefix(text, p->video_root, 3);
            }
        }
        return object_id_path::try_parse(text, out);
    } catch (const std::exception& e) {
        LOG_WARN << "Object id " << object_id << " not mapped: " << e.what();
    } catch (...) {
        LOG_WARN << "Object id " << object_id << " not mapped";
    }
    // Any exception is logged and the mapping cleared, so the caller sees a plain failure.
    mapping.nodes.clear();
    return false;
}
