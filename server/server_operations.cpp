// The server operations on the crawler, the shares and the library as a
// whole (server_operations.h).
#include "server/server_operations.h"

#include <dirent.h>
#include <limits.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "crawler/media_crawler.h"
#include "crawler/media_scanner.h"
#include "library/another_programs_lock.h"
#include "library/database_statement.h"
#include "library/media_database.h"
#include "library/media_db_transaction.h"
#include "provider/media_provider.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "server/server_context.h"
#include "utils/path_utils.h"

namespace {

media_share new_share(int64_t type, const std::string& folder) {
    media_share s;
    s.type = type;
    s.enabled = true;
    s.folder = folder;
    return s;
}

// The folder with its symbolic links resolved, with a trailing "/"; "" when
// it cannot be resolved (it is gone).
std::string resolved_folder(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    const std::string folder = with_trailing_separator(real);
    std::free(real);
    return folder;
}

// Saved, then published (the crawler reads it when it starts). A mark that
// cannot be saved is not made: the caller changes nothing else either
// (the log names the save's failure).
config_saved mark_full_scan_pending() {
    return configuration::instance().update([](config_values& v) { v.general.full_scan_completed = false; });
}

// Whether another program (a person's sqlite3 shell in a transaction or in
// exclusive mode, a backup) holds the library in a way that keeps this
// server's writes waiting, asked of the kernel without waiting for it.
bool library_held_by_another_program() {
    return another_programs_lock::holds(configuration::get()->general.database_filename);
}

}  // namespace

bool open_library(media_database& db, const configuration& config) {
    return db.open(config.values()->general.database_filename, false, false);
}

bool create_default_shares(media_database& db) {
    std::vector<media_path> existing;
    if (!db.get_media_paths(existing, true)) {
        LOG_ERROR << "Could not read the media paths; no default shares created";
        return false;
    }
    if (!existing.empty()) {
        LOG_VERBOSE << "Shares are OK.";
        return true;
    }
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
    // All of them or none: a library left with some of them would count as
    // one with shares at the next try.
    media_db_transaction transaction(db);
    if (!transaction.try_begin()) {
        // Another program's lock is the caller's to report.
        if (!db.locked_by_another_program()) LOG_ERROR << "Could not create the default shares";
        return false;
    }
    existing.clear();
    if (!db.get_media_paths(existing, true)) return false;
    if (!existing.empty()) return true;
    LOG_INFO << "Creating default shares";
    std::vector<std::string> made;
    // A user folder set to the home folder itself is switched off (the
    // xdg-user-dirs rule), never a reason to share the whole home.
    const char* home = std::getenv("HOME");
    for (auto& d : defaults) {
        if (d.folder.empty() || d.folder == "/" || (home && *home && same_path(d.folder, home))) continue;
        media_path path;
        path.path = with_trailing_separator(d.folder);
        path.enabled = true;
        path.visible = true;
        path.dirty = false;
        path.shares = d.shares;
        if (!db.save_media_path(path, true)) {
            LOG_ERROR << "Could not create the " << d.kind << " share on " << path.path;
            return false;
        }
        made.push_back(std::string("Create ") + d.kind + " share on " + path.path);
    }
    transaction.end(true);
    if (transaction.commit_failed()) return false;
    for (const std::string& line : made) LOG_INFO << line;
    return true;
}

// --- crawler and scans --------------------------------------------------------------

void restart_crawler(server_context& context) {
    if (media_provider* provider = context.provider) provider->crawler().restart();
}

void settings_updated(server_context& context, const config_values& before, const config_values& after) {
    media_provider* provider = context.provider;
    if (provider == nullptr) return;
    provider->notify_change();
    if (media_crawler::settings_changed(before, after)) provider->crawler().restart_soon();
}

void with_crawler_stopped(server_context& context, const std::function<void()>& change) {
    if (media_provider* provider = context.provider) {
        provider->crawler().with_crawler_stopped(change);
    } else {
        change();
    }
}

config_saved rescan_all(server_context& context) {
    config_saved marked;
    with_crawler_stopped(context, [&marked] { marked = mark_full_scan_pending(); });
    return marked;
}

bool rescan_media_path(server_context& context, int64_t media_path_id, config_saved* settings) {
    media_database db;
    std::vector<media_path> paths;
    const bool read = open_library(db) && db.get_media_paths(paths, false);
    // Another program's hold: whether the id names a path cannot be known
    // now, and a scan of everything covers it whatever it names.
    if (!read && !db.locked_by_another_program()) return false;
    media_path* path = nullptr;
    for (media_path& p : paths) {
        if (p.id == media_path_id) path = &p;
    }
    if (read && path == nullptr) return true;  // names no media path: nothing to do
    bool arranged = false;
    with_crawler_stopped(context, [&] {
        if (path != nullptr) {
            path->dirty = true;
            db.connection().forget_refusal();
            if (db.save_media_path(*path, false)) {
                arranged = true;
                return;
            }
            if (!db.locked_by_another_program()) {
                LOG_ERROR << "Could not mark " << path->path << " for a new scan";
                return;
            }
        }
        // The mark cannot be written while another program holds the
        // library. The settings keep a scan of every media path pending
        // instead, which the crawler runs once the lock goes; it takes this
        // one with the others.
        LOG_INFO << "The media database is locked by another program: "
                 << (path != nullptr ? path->path : "media path " + std::to_string(media_path_id))
                 << " is scanned with every media path once it is released";
        const config_saved marked = mark_full_scan_pending();
        if (settings != nullptr) *settings = marked;
        arranged = marked.applied;
    });
    return arranged;
}

bool rescan_videos(server_context& context) {
    media_provider* provider = context.provider;
    if (provider == nullptr) return false;
    server_context::rescan& r = context.video_rescan;
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.scanner && !r.scanner->get_finished()) {
        LOG_INFO << "Video rescan already running";
        return true;
    }
    r.scanner.reset();  // the one before has ended
    auto scanner = std::make_unique<media_scanner>(object_type_video);
    // Opened without waiting for another program's lock: the scanner waits
    // for it on its own thread, and this request answers at once.
    if (!scanner->database().open(provider->database_path(), false, true, 0) && !scanner->database().locked_out()) {
        LOG_ERROR << "The video rescan cannot open the media database " << provider->database_path();
        return false;
    }
    scanner->start();
    r.scanner = std::move(scanner);
    return true;
}

void stop_video_rescan(server_context& context) {
    std::unique_ptr<media_scanner> scanner;
    {
        server_context::rescan& r = context.video_rescan;
        std::lock_guard<std::mutex> guard(r.lock);
        scanner = std::move(r.scanner);
    }
    if (!scanner) return;
    scanner->signal();
    scanner->waitfor();
}

// --- shares ---------------------------------------------------------------------

share_result add_media_path(server_context& context, media_path& path, std::string* why, std::string* shared_as) {
    const auto refuse = [&](share_result result, const std::string& sentence) {
        LOG_INFO << "Not shared: " << sentence;
        if (why != nullptr) *why = sentence;
        return result;
    };
    const std::string posted = path.path;
    if (!is_absolute_path(posted)) return refuse(share_result::not_a_folder, "There is no folder " + posted);
    if (DIR* folder = ::opendir(posted.c_str())) {
        ::closedir(folder);
    } else {
        if (errno == EACCES) return refuse(share_result::not_readable, "The server may not read the folder " + posted);
        return refuse(share_result::not_a_folder, "There is no folder " + posted);
    }
    path.path = with_trailing_separator(posted);
    const std::string real = resolved_folder(path.path);

    // One check-and-store at a time: two requests for one folder store it once.
    static std::mutex adding;
    std::lock_guard<std::mutex> one_at_a_time(adding);
    share_result result = share_result::not_stored;
    std::string sentence;
    with_crawler_stopped(context, [&] {
        media_database db;
        std::vector<media_path> stored;
        if (!open_library(db) || !db.get_media_paths(stored, false)) return;
        for (const media_path& p : stored) {
            const bool same_text = same_path(p.path, path.path);
            if (!same_text && (real.empty() || resolved_folder(p.path) != real)) continue;
            result = share_result::already_shared;
            if (shared_as != nullptr && !same_text) *shared_as = p.path;
            sentence = posted + " is already shared" + (same_text ? std::string() : " as " + p.path) +
                       ": to change what it holds, change that share";
            return;
        }
        LOG_VERBOSE << "Adding new media path " << path.path;
        if (db.save_media_path(path, true)) result = share_result::stored;
    });
    if (result == share_result::already_shared) return refuse(result, sentence);
    return result;
}

bool update_media_path(server_context& context, media_path& posted, config_saved* settings) {
    if (posted.id == -1) return false;
    media_database db;
    if (!open_library(db)) return false;
    std::vector<media_path> paths;
    db.get_media_paths(paths, false);
    const media_path* stored = nullptr;
    for (const media_path& p : paths) {
        if (p.id == posted.id) stored = &p;
    }
    if (stored == nullptr) return false;
    if (!same_path(stored->path, posted.path)) return false;  // a path is moved by adding a new one

    // Every change of the request or none.
    bool saved = false;
    with_crawler_stopped(context, [&] {
        media_db_transaction transaction(db);
        if (!transaction.try_begin()) return;
        bool changed = false;
        for (media_share& share : posted.shares) {
            if (share.id != -1) {
                const media_share* old = nullptr;
                for (const media_share& s : stored->shares) {
                    if (s.id == share.id) old = &s;
                }
                if (old == nullptr) continue;
                if (old->enabled == share.enabled && old->folder == share.folder) continue;
                LOG_VERBOSE << "Updating media path " << stored->path
                            << (share.enabled ? " (add or update share)" : " (delete share)");
                if (!(share.enabled ? db.save_media_share(stored->id, share) : db.delete_media_share(share.id))) return;
                changed = true;
            } else if (share.enabled) {
                LOG_VERBOSE << "Updating media path " << stored->path << " (create share)";
                if (!db.save_media_share(stored->id, share)) return;
                changed = true;
            }
        }
        if (!db.save_media_path(posted, false)) return;
        if (changed) {
            // The scan of the changed shares is kept pending before they are
            // committed: a crash or a failed commit leaves at most a scan
            // too many, never a change that no scan reads. A mark that
            // cannot be saved leaves the shares as they were (rolled back).
            const config_saved marked = mark_full_scan_pending();
            if (settings != nullptr) *settings = marked;
            if (!marked.applied) return;
        }
        transaction.end(true);
        saved = !transaction.commit_failed();
    });
    return saved;
}

// --- library maintenance ------------------------------------------------------------

clear_result clear_media_database(server_context& context) {
    // Refused before anything is touched while another program holds the
    // library: the crawler runs on and scans once the lock goes, and the
    // scan state stays as it is (a rescan asked for during the hold too).
    if (library_held_by_another_program()) return clear_result::locked;
    media_provider* provider = context.provider;
    std::unique_lock<std::recursive_mutex> guard;
    bool crawler_ran = false;
    if (provider != nullptr) {
        // Held until the library is empty: no other request starts the
        // crawler meanwhile.
        guard = provider->crawler().control();
        crawler_ran = provider->crawler().running();
        provider->stop_crawler();
    }
    media_database db;
    if (!open_library(db) || !db.clear_media()) {
        // Nothing was deleted (another program took the lock meanwhile, a
        // step failed): the crawler runs again as it did, and the scan
        // state was not touched.
        if (crawler_ran) provider->crawler().start(false);
        return db.locked_by_another_program() ? clear_result::locked : clear_result::failed;
    }
    // The rows went with every media path marked dirty (one commit): the
    // next start rebuilds the library from those marks alone, so a process
    // that ends before the settings below are saved loses nothing. They
    // say "Scan pending" and ask the next start for a full scan.
    mark_full_scan_pending();
    return clear_result::cleared;
}

bool clear_thumbnails(bool include_user_thumbnails) {
    media_database db;
    // The movie database ids are forgotten in the thumbnails' transaction:
    // both are done, or neither (the lock cannot be taken between them).
    const auto forget_movie_database_ids = [&db] {
        try {
            database_statement st(
                db.get_statement(std::string("update ") + "MEDIA" + " set " + "MOVIEDB_ID" + " = NULL"));
            st->execQuery();  // one step runs the update
            return true;
        } catch (const std::exception& e) {
            LOG_ERROR << "SQLite error while forgetting the movie database ids: " << e.what();
            return false;
        }
    };
    return open_library(db) && db.clear_thumbnails(include_user_thumbnails, forget_movie_database_ids);
}
