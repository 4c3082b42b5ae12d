/*
 * Seeds an empty library with the default shares. It reads every media path first, and gives up if
 * that read fails or if any path already exists. Otherwise it builds one media path for each user
 * folder in a fixed table and saves each one. A failed save is logged and the loop moves on to the
 * next folder, so earlier saves stay.
 */
#include "host/server_operations.h"

#include <cstdlib>
#include <vector>

#include "library/media_database.h"
#include "runtime/logger.h"
#include "utils/path_utils.h"

namespace {

// Every share starts enabled; its other fields keep the defaults of media_share.
media_share new_share(int64_t type, const std::string& folder) {
    media_share s;
    s.type = type;
    s.enabled = true;
    s.folder = folder;
    return s;
}

}  // namespace

void create_default_shares(media_database& db) {
    std::vector<media_path> existing;
    if (!db.get_media_paths(existing, true)) {
        LOG_ERROR << "Could not read the media paths; no default shares created";
        return;
    }
    // One stored path of any kind is enough to skip: the check is not made per folder, so a
    // library holding only a music path gets no pictures share.
    if (!existing.empty()) {
        LOG_VERBOSE << "Shares are OK.";
        return;
    }
    LOG_INFO << "Creating default shares";
    // The table order fixes the save order (pictures, music, videos); the pictures folder carries
    // two shares under its single media path.
    struct {
        std::string folder;
        const char* kind;
        std::vector<media_share> shares;
    } defaults[] = {
        {special_folder(csidl_mypictures),
         "photo",
         {new_share(share_type_photo, ""), new_share(share_type_video, "Movies")}},
        {special_folder(csidl_mymusic), "music", {new_share(share_type_music, "")}},
        {special_folder(csidl_myvideo), "video", {new_share(share_type_video, "Films")}},
    };
    // A user folder set to the home folder itself is switched off (the
    // xdg-user-dirs rule), never a reason to share the whole home.
    const char* home = std::getenv("HOME");
    for (auto& d : defaults) {
        // With HOME=/home/ann, a music folder resolving to /home/ann is skipped; with HOME unset
        // or empty, only an empty folder and "/" are skipped.
        if (d.folder.empty() || d.folder == "/" || (home && *home && same_path(d.folder, home))) continue;
        media_path path;
        // /home/ann/Music is stored as /home/ann/Music/.
        path.path = with_trailing_separator(d.folder);
        path.enabled = true;
        path.visible = true;
        path.dirty = false;
        path.shares = d.shares;
        // No rollback: a failure here leaves the shares saved before it in place.
        if (db.save_media_path(path, true)) {
            LOG_INFO << "Create " << d.kind << " share on " << path.path;
        } else {
            LOG_ERROR << "Could not create the " << d.kind << " share on " << path.path;
        }
    }
}
