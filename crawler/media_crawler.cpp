#include "crawler/media_crawler.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crawler/crawl_operations.h"
#include "crawler/deletion_settler.h"
#include "crawler/directory_watcher.h"
#include "crawler/lock_wait.h"
#include "crawler/media_update_message.h"
#include "library/CppSQLite3DB.h"
#include "library/another_programs_lock.h"
#include "library/database_failure.h"
#include "library/database_statement.h"
#include "library/media_database_errors.h"
#include "library/media_db_transaction.h"
#include "library/media_path.h"
#include "platform/ffmpeg_library.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/object_type.h"
#include "utils/deletion_journal.h"
#include "utils/file_set_aside.h"
#include "utils/path_utils.h"

namespace {

int kind_mask_of(int64_t share_type) {
    switch (share_type) {
        case share_type_photo:
            return 1;
        case share_type_music:
            return 10;
        case share_type_video:
            return 4;
        default:
            return 0;
    }
}

std::string join_path(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

struct folder_entry {
    std::string name;
    bool is_folder = false;
};

// The folder's files and sub-folders, by name. Symbolic links to folders
// are not followed (a link may point back up the tree); other entries
// than files and folders are left out. False when the folder cannot be
// listed.
bool list_folder(const std::string& folder, std::vector<folder_entry>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st;
            if (::stat(join_path(folder, name).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (type == DT_LNK) continue;
                type = DT_DIR;
            } else if (S_ISREG(st.st_mode)) {
                type = DT_REG;
            } else {
                continue;
            }
        }
        if (type == DT_DIR) {
            out.push_back(folder_entry{name, true});
        } else if (type == DT_REG) {
            out.push_back(folder_entry{name, false});
        }
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
    return true;
}

// This server's deletion journal (utils/deletion_journal.h).
deletion_journal& deletions() {
    return deletion_journal::of(deletion_journal::folder_of(configuration::instance().app_data_folder()));
}

// Files that a deletion set aside, under the folder's transaction (which
// holds the library's write lock: no deletion sets a file aside
// meanwhile). A file whose deletion is under way in this process is left
// to it under either name, and so are its rows: the deletion removes both
// or puts the file back. A file that a deletion which did not complete
// left aside, as its record says, is settled (crawler/deletion_settler.h):
// put back where the folder's rows still list its name, else removed.
// A name of the aside form that no record names is a file like any other
// (no media kind takes it). `listed_at`: the journal's changes when the
// folder was listed; when a deletion began or ended since, the folder is
// listed again, so that a file put back meanwhile is seen with its rows.
void settle_aside_files(const std::string& folder, uint64_t listed_at, std::vector<folder_entry>& entries,
                        std::unordered_map<std::string, std::deque<media_item*>>& stored) {
    deletion_journal& journal = deletions();
    const deletion_journal::under_way now = journal.now();
    if (now.changes != listed_at) {
        std::vector<folder_entry> again;
        if (list_folder(folder, again)) entries.swap(again);
    }
    const bool leftovers = journal.leftovers() > 0;
    if (now.paths.empty() && !leftovers) return;
    std::set<std::string> names;
    for (const folder_entry& e : entries) names.insert(e.name);
    bool put_back = false;
    for (auto it = entries.begin(); it != entries.end();) {
        const std::string path = join_path(folder, it->name);
        std::string name;
        if (it->is_folder) {
            ++it;
        } else if (now.paths.count(path) != 0 || now.asides.count(path) != 0) {
            it = entries.erase(it);
        } else if (!leftovers || !file_set_aside::is_aside_name(it->name, name)) {
            ++it;
        } else if (const std::optional<deletion_record> leftover = journal.leftover_at(path)) {
            const auto rows = stored.find(leftover->path);
            const bool listed = rows != stored.end() && !rows->second.empty();
            const bool back = deletion_settler(journal).settle(*leftover, listed) == file_set_aside::outcome::put_back;
            if (back && names.insert(leftover->name()).second) {
                it->name = leftover->name();
                put_back = true;
                ++it;
            } else {
                it = entries.erase(it);
            }
        } else {
            ++it;
        }
    }
    for (const std::string& path : now.paths) stored.erase(path);
    if (put_back) {
        std::sort(entries.begin(), entries.end(),
                  [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
    }
}

// Sets only the DIRTY flag of the media path (the rest of its row may have
// changed since the crawl read it).
bool set_path_dirty(media_database& db, int64_t path_id, bool dirty) {
    try {
        database_statement st(db.get_statement("update MEDIA_PATH set DIRTY=? where ID=?;"));
        st->bind(1, dirty ? 1 : 0);
        st->bind(2, path_id);
        st->execQuery();
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

// Marks every media path dirty at once (one statement).
bool set_all_paths_dirty(media_database& db) {
    try {
        db.connection().execDML("update MEDIA_PATH set DIRTY=1 where DIRTY=0;");
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

}  // namespace

// What wait_if_suspended hands to on_suspend: the open transaction and the
// context whose invalidation memory ends with it.
struct media_crawler::suspend_point {
    media_db_transaction* transaction;
    crawl_context* context;
};

media_crawler::media_crawler(media_crawler_hooks hooks, bool startup, utc_clock clock)
    : suspendable_thread(false),
      timed_events_handler(std::move(clock)),
      pt::msgqueue(queue_limit),
      hooks_(std::move(hooks)),
      startup_(startup) {
    // A wait of the crawler's connection for another program's lock ends
    // when the crawler is asked to stop: a stop is never held up by it.
    db_.connection().set_give_up([this] { return get_signaled(); });
    // Unlike a request, the crawler waits out the busy time-out for another
    // program's lock (it never holds database_lock while it waits: its
    // writes begin their transaction first).
    db_.connection().set_outside_patience(std::numeric_limits<int>::max());
}

media_crawler::~media_crawler() {
    signal();
    waitfor();
    stop_watchers();
}

bool media_crawler::watchers_ready() const {
    std::lock_guard<std::mutex> lock(watchers_lock_);
    for (const auto& w : watchers_) {
        if (!w->ready()) return false;
    }
    return true;
}

int media_crawler::watcher_count() const {
    std::lock_guard<std::mutex> lock(watchers_lock_);
    return static_cast<int>(watchers_.size());
}

void media_crawler::notify_change() {
    if (hooks_.notify_change) hooks_.notify_change();
}

void media_crawler::write_status_file() {
    if (hooks_.write_status_file) hooks_.write_status_file();
}

bool media_crawler::settings_changed(const config_values& before, const config_values& after) {
    const config_general& b = before.general;
    const config_general& a = after.general;
    return b.scan_background != a.scan_background || b.scan_scheduled != a.scan_scheduled ||
           (a.scan_scheduled && b.scan_time != a.scan_time) || b.ignored_paths != a.ignored_paths ||
           b.ignored_files != a.ignored_files || b.artist_thumbnail_type != a.artist_thumbnail_type;
}

// ---------------------------------------------------------------------------
// Thread body

void media_crawler::execute() {
    pt::set_thread_name("media_crawler");
    pt::set_lowest_priority();
    write_status_file();
    bool waited = false;
    if (!come_up(waited, false)) return;

    auto cfg = configuration::get();
    std::vector<media_path> paths;
    db_.get_media_paths(paths, false);
    if (cfg->general.scan_background) {
        LOG_INFO << "Creating background watchers";
        for (const media_path& p : paths) {
            if (!folder_exists(p.path)) continue;
            for (const media_share& s : p.shares) {
                if (s.enabled) create_watcher(crawl_root{p.path, s.id, kind_mask_of(s.type)});
            }
        }
    }
    if (daily_event_ != -1) remove_event(daily_event_);
    daily_event_ = cfg->general.scan_scheduled ? add_event(timed_event_daily, 0, cfg->general.scan_time) : -1;

    // After a wait for the lock every folder is crawled: nothing watched
    // them meanwhile.
    if (waited || (startup_ && cfg->general.scan_startup) || !cfg->general.full_scan_completed) {
        LOG_VERBOSE << "Starting initial full scan";
        crawl_all(false);
    } else {
        LOG_VERBOSE << "Checking dirty paths";
        crawl_all(true);
    }

    while (!get_signaled()) {
        if (another_programs_lock::known()) {
            // Another program took the database while the crawler ran (a
            // request met its lock): waited for as at the start, then every
            // folder is crawled, since what changed meanwhile could not be
            // written.
            bool waited_again = false;
            if (!come_up(waited_again, true)) break;
            crawl_all(false);
        } else if (get_count() > 0) {
            processmsgs();
        } else if (resync_due_) {
            resync_due_ = false;
            crawl_all(true);
        } else if (daily_due_.exchange(false)) {
            crawl_all(false);
        } else if (!tick()) {
            relax(100);
        }
    }
}

bool media_crawler::come_up(bool& waited, bool until_free) {
    // What the start left undone because another program held the
    // database (the server does not wait for it to listen): the schema,
    // then the hook's work (the default shares of a first start), each try
    // waiting a moment for the lock only. With until_free (a crawl or a
    // request met the hold) another program's hold is waited for also when
    // neither needs to write (its open write transaction leaves the schema
    // readable, but a crawl could write nothing): the crawl begins once the
    // kernel says the file is free. At the start, a crawl beside it goes on
    // (it may need no write, and a write it needs meets the hold and ends
    // the crawl).
    CppSQLite3DB& connection = db_.connection();
    lock_wait wait(
        db_, [this](int ms) { return relax(ms) || get_signaled(); },
        "The media crawler completes the media database and scans every shared folder once the lock on it is "
        "released");
    const bool up = wait.run(
        [&] {
            const shortened_wait moment(connection, media_database::open_lock_wait_ms);
            // Any failure but the lock is logged, and the crawler goes on
            // with the file as it is.
            if (!db_.complete_schema(media_database::open_lock_wait_ms)) {
                return db_.locked_out() ? lock_wait::locked : lock_wait::done;
            }
            // The hook's false is final unless a lock refused it.
            if (hooks_.library_ready && !hooks_.library_ready(db_) && connection.lock_refused()) {
                return lock_wait::locked;
            }
            return lock_wait::done;
        },
        until_free);
    waited = waited || wait.waited();
    return up;
}

void media_crawler::cleanup() {
    LOG_VERBOSE << "Cleaning up media_crawler";
    // What is left to write (the shares whose notices were not applied are
    // marked for the next crawl, the purge at close) waits a moment for a
    // lock, not the full time-out; after one refusal, not at all.
    db_.connection().forget_refusal();
    db_.connection().setBusyTimeout(std::min(db_.connection().busyTimeout(), media_database::open_lock_wait_ms));
    db_.connection().set_give_up([this] { return db_.connection().lock_refused(); });
    stop_watchers();
    // Batches that were never applied: their shares are crawled again at
    // the next start ("Checking dirty paths") instead of being lost.
    std::set<std::pair<std::string, int64_t>> unapplied;
    while (pt::message* m = dequeue(true, 0)) {
        if (auto* u = dynamic_cast<media_update_message*>(m)) unapplied.emplace(u->root.path, u->root.share_id);
        delete m;
    }
    for (const auto& [path, share_id] : unapplied) request_resync(crawl_root{path, share_id, 0});
    if (marks_lost_) {
        // The database could not take a mark: the settings file keeps the
        // promise instead, with a crawl of everything.
        LOG_WARN << "Changes of media folders could not be marked in the media database: every media folder is "
                 << "crawled at the next start";
        if (!configuration::instance().update([](config_values& v) { v.general.full_scan_completed = false; })) {
            LOG_ERROR << "Could not save the configuration";
        }
    }
    if (timed_events_handler::remove_event(daily_event_)) daily_event_ = -1;
    db_.close();
}

void media_crawler::on_suspend(void* context) {
    auto* point = static_cast<suspend_point*>(context);
    if (point == nullptr) return;
    if (point->transaction->active()) point->transaction->end(true);
    point->context->invalidated.clear();
}

void media_crawler::on_event(int32_t id) {
    if (id == daily_event_) daily_due_.store(true);
}

void media_crawler::create_watcher(const crawl_root& root) {
    std::lock_guard<std::mutex> lock(watchers_lock_);
    watchers_.push_back(std::make_unique<directory_watcher>(*this, root));
    watchers_.back()->start();
}

void media_crawler::stop_watchers() {
    std::vector<std::unique_ptr<directory_watcher>> watchers;
    {
        std::lock_guard<std::mutex> lock(watchers_lock_);
        watchers.swap(watchers_);
    }
    // Signal all first, so that they end together (at once, or within one
    // 100 ms step when waiting to post to a full queue).
    for (auto& w : watchers) w->stop_soon();
    for (auto& w : watchers) w->waitfor();
}

// ---------------------------------------------------------------------------
// Crawls

void media_crawler::crawl_all(bool dirty_only) {
    if (crawling_) return;
    crawling_ = true;
    idle_.store(false, std::memory_order_release);

    cfg_ = configuration::get();
    std::vector<media_path> paths;
    db_.get_media_paths(paths, false);
    write_status_file();
    LOG_INFO << "Crawling started";
    // A full crawl marks every path dirty first and clears each one it
    // finishes: whatever ends it early (a stop, a crash, a power cut), the
    // next start crawls what it did not finish.
    if (!dirty_only && set_all_paths_dirty(db_)) {
        for (media_path& p : paths) p.dirty = true;
    }
    // Marks lost before a crawl of everything are settled by it once it
    // finishes every path; one lost meanwhile may concern a folder it had
    // passed already.
    const bool marks_lost_before = !dirty_only && std::exchange(marks_lost_, false);

    bool all_done = true;
    bool stopped = false;
    for (media_path& p : paths) {
        if (!stopped && get_signaled()) {
            LOG_VERBOSE << "Crawler requested to stop";
            stopped = true;
        }
        if (stopped) {
            // Not reached: the next start crawls it (a dirty path is).
            all_done = false;
            if (!p.dirty && !dirty_only) set_path_dirty(db_, p.id, true);
            continue;
        }
        auto requests = resync_requests_.find(p.id);
        const int requests_before = requests == resync_requests_.end() ? 0 : requests->second;
        if (dirty_only && !p.dirty) continue;

        bool done = true;
        if (!folder_exists(p.path)) {
            LOG_INFO << "Media folder " << p.path << " is missing; its items are kept";
            if (!p.dirty) set_path_dirty(db_, p.id, true);
        } else if (p.shares.empty()) {
            if (p.dirty) set_path_dirty(db_, p.id, false);
        } else {
            bool unavailable = false;
            for (const media_share& s : p.shares) {
                if (!s.enabled) continue;
                crawl_context ctx(db_, crawl_root{p.path, s.id, kind_mask_of(s.type)}, cfg_);
                const crawl_result r = crawl_tree(crawl_root_folder(ctx.root), ctx);
                if (r == crawl_result::stopped) {
                    // Half crawled: the next start crawls it again.
                    done = false;
                    stopped = true;
                    if (!p.dirty) set_path_dirty(db_, p.id, true);
                    break;
                }
                if (r == crawl_result::unavailable) unavailable = true;
            }
            if (done) {
                requests = resync_requests_.find(p.id);
                const bool asked_again = requests != resync_requests_.end() && requests->second != requests_before;
                if (unavailable) {
                    if (!p.dirty) set_path_dirty(db_, p.id, true);
                } else if (p.dirty && !asked_again) {
                    set_path_dirty(db_, p.id, false);
                }
            }
        }
        all_done = all_done && done;
    }

    // The flag is saved before the crawler says it is idle, so that whoever
    // waits for the end of a full crawl finds it set.
    if (!dirty_only && all_done) {
        if (!configuration::instance().update([](config_values& v) { v.general.full_scan_completed = true; }))
            LOG_WARN << "Could not save the configuration after the full scan";
    } else if (marks_lost_before) {
        marks_lost_ = true;
    }
    crawling_ = false;
    // What the crawl allocated (parsers, tag readers, folder listings, the
    // pages its connection cached) is free now: its memory goes back to the
    // system instead of staying in this thread's malloc arena for as long as
    // the server runs. The scan's video probes are over: FFmpeg and the
    // libraries it pulls in are closed unless something still uses them (the
    // player, a video information request); the next probe loads them again.
    // Part of the crawl (it is not idle before), and left out once the
    // crawler is asked to stop: its thread ends, nothing is kept for long.
    if (!get_signaled()) db_.release_memory();
    if (!get_signaled()) platform::ffmpeg_library::unload_if_unused();
    if (!get_signaled()) malloc_trim(0);
    idle_.store(true, std::memory_order_release);
    write_status_file();
    if (stopped) {
        LOG_INFO << "Crawling stopped; what it did not finish is crawled at the next start";
    } else {
        LOG_INFO << "Crawling completed";
    }
}

bool media_crawler::crawl_folder(const std::string& folder, const crawl_root& root) {
    if (!cfg_) cfg_ = configuration::get();
    crawl_context ctx(db_, root, cfg_);
    return crawl_tree(folder.size() > 1 ? without_trailing_separator(folder) : folder, ctx) == crawl_result::done;
}

media_crawler::crawl_result media_crawler::crawl_tree(const std::string& folder, crawl_context& share_ctx) {
    std::vector<std::string> sub_folders;
    const crawl_result r = crawl_one_folder(folder, share_ctx, sub_folders);
    if (r != crawl_result::done) return r;
    for (const std::string& sub : sub_folders) {
        if (get_signaled()) {
            LOG_VERBOSE << "Crawler requested to stop";
            return crawl_result::stopped;
        }
        if (crawl_tree(sub, share_ctx) == crawl_result::stopped) return crawl_result::stopped;
    }
    if (folder == crawl_root_folder(share_ctx.root)) LOG_INFO << "Crawling completed for root folder " << folder;
    return crawl_result::done;
}

media_crawler::crawl_result media_crawler::crawl_one_folder(const std::string& folder, crawl_context& share_ctx,
                                                            std::vector<std::string>& sub_folders) {
    if (get_signaled()) {
        LOG_VERBOSE << "Crawler requested to stop";
        return crawl_result::stopped;
    }
    // Batches of the watchers first, between two folder transactions.
    if (get_count() > 0) processmsgs();

    if (file_exists(join_path(folder, media_ignore_file))) {
        LOG_DEBUG << "Crawler skipping path " << folder << " because of ignore file";
        return crawl_result::done;
    }
    const crawl_root& root = share_ctx.root;
    const bool is_root = folder == crawl_root_folder(root);
    if (is_root) {
        LOG_INFO << "Crawling started for root folder " << folder;
    } else {
        LOG_VERBOSE << "Crawling folder " << folder;
    }

    // A context of this folder's own: its invalidation memory lasts as long
    // as the folder's transaction.
    crawl_context ctx(db_, root, share_ctx.cfg);
    media_db_transaction transaction(db_);
    suspend_point point{&transaction, &ctx};
    int untouched = 0, added = 0, updated = 0, deleted = 0;
    try {
        std::vector<folder_entry> entries;
        const uint64_t listed_at = deletions().changes();
        if (!list_folder(folder, entries)) {
            LOG_ERROR << "Error while crawling " << folder << ": it cannot be listed";
            return is_root ? crawl_result::unavailable : crawl_result::done;
        }

        transaction.begin();
        std::vector<media_item> stored_rows;
        db_.get_folder_media(folder, root.share_id, stored_rows);
        if (is_root && entries.empty() && !stored_rows.empty()) {
            LOG_WARN << "Root folder " << folder << " is empty while " << stored_rows.size()
                     << " items are stored for it (an unmounted disk?); its items are kept";
            return crawl_result::unavailable;
        }
        // Stored rows by full path, oldest row first: a second row of one
        // path (a duplicate) is left over and deleted below.
        std::stable_sort(stored_rows.begin(), stored_rows.end(),
                         [](const media_item& a, const media_item& b) { return a.row_id < b.row_id; });
        std::unordered_map<std::string, std::deque<media_item*>> stored;
        for (media_item& row : stored_rows) stored[row.path].push_back(&row);
        std::unordered_map<std::string, int64_t> kept;  // path -> row id of the row matched to an entry
        settle_aside_files(folder, listed_at, entries, stored);

        int64_t folder_row = -1;
        for (const folder_entry& entry : entries) {
            wait_if_suspended(&point);
            if (!transaction.active()) transaction.begin();
            if (get_signaled()) {
                transaction.end(false);
                LOG_VERBOSE << "Crawler requested to stop";
                return crawl_result::stopped;
            }
            const std::string path = join_path(folder, entry.name);
            media_item* row = nullptr;
            auto found = stored.find(path);
            if (found != stored.end() && !found->second.empty()) {
                row = found->second.front();
                found->second.pop_front();
                kept[path] = row->row_id;
            }

            if (entry.is_folder) {
                if (!crawl_ignores_folder(*ctx.cfg, entry.name)) sub_folders.push_back(path);
                continue;
            }
            if (!crawl_takes_file(ctx, path)) continue;
            bool modified = false;
            if (row != nullptr) {
                struct stat st;
                if (::stat(path.c_str(), &st) == 0 && static_cast<int64_t>(st.st_size) == row->file_size &&
                    static_cast<int64_t>(st.st_mtime) == row->last_modification) {
                    ++untouched;
                    continue;
                }
                ++updated;
                modified = true;
            }
            if (folder_row == -1) folder_row = ensure_folder_rows(ctx, path);
            if (folder_row == -1 && !modified) continue;
            const int64_t id = add_or_update_file(ctx, path, folder_row, modified ? row : nullptr);
            if (modified && id == -1) {
                --updated;
                ++deleted;
            } else if (!modified && id != -1) {
                ++added;
            }
        }

        // Rows that nothing on disk matched (a folder whose files went
        // away may hold thousands: the stop is heard between two of them).
        for (auto& [path, rows] : stored) {
            for (media_item* row : rows) {
                wait_if_suspended(&point);
                if (!transaction.active()) transaction.begin();
                if (get_signaled()) {
                    transaction.end(false);
                    LOG_VERBOSE << "Crawler requested to stop";
                    return crawl_result::stopped;
                }
                auto original = kept.find(path);
                if (original != kept.end()) {
                    // A second row of a path that is still there: only the
                    // duplicate goes; rows below a duplicated folder row
                    // move to the row that stays.
                    if (row->type == object_type_storage_folder) {
                        db_.connection().execDML("update MEDIA set PARENT_ID=" + std::to_string(original->second) +
                                                 " where PARENT_ID=" + std::to_string(row->row_id) + ";");
                    } else {
                        invalidate_item_containers(ctx, *row);
                    }
                    db_.delete_media(*row);
                } else if (row->type == object_type_storage_folder) {
                    invalidate_folder_items(ctx, row->path);
                    db_.delete_media_under(row->path, root.share_id);
                } else {
                    invalidate_item_containers(ctx, *row);
                    db_.delete_media(*row);
                }
                ++deleted;
            }
        }

        if (!is_root) {
            if (folder_row == -1) {
                media_item own;
                if (db_.find_media_by_path(folder, root.share_id, own)) folder_row = own.row_id;
            }
            if (folder_row != -1) purge_empty_folders(ctx, folder_row);
        }
        transaction.end(true);
    } catch (const CppSQLite3Exception& e) {
        // The folder's transaction could not be opened (its write lock
        // refused), at the start or again after a suspension committed
        // what the folder had changed until then, or a statement failed:
        // what it changed since its last commit is rolled back (the
        // transaction's end); rows committed at a suspension stay.
        if (get_signaled()) return crawl_result::stopped;
        if (refused_for_another_programs_lock(e, &db_.connection())) {
            // Waited for, then every folder is crawled (the main loop);
            // until then its path stays dirty.
            return crawl_result::stopped;
        }
        LOG_ERROR << "Error while crawling " << folder << ": " << e.what();
        return crawl_result::done;
    } catch (const std::exception& e) {
        LOG_ERROR << "Error while crawling " << folder << ": " << e.what();
        return crawl_result::done;
    } catch (...) {
        LOG_ERROR << "Error while crawling " << folder;
        return crawl_result::done;
    }

    LOG_VERBOSE << "Crawler report for " << folder << ": Untouched=" << untouched << ", Added=" << added
                << ", Updated=" << updated << ", Deleted=" << deleted;
    if (added != 0 || updated != 0 || deleted != 0) notify_change();
    return crawl_result::done;
}

// ---------------------------------------------------------------------------
// Change notices

void media_crawler::msghandler(pt::message& msg) {
    auto* update = dynamic_cast<media_update_message*>(&msg);
    if (update == nullptr) return;
    if (get_signaled()) {
        // The crawler stops: what the batch holds is found by the next
        // start's crawl instead, whatever the length of the queue.
        resync_after_stop(update->root);
        return;
    }
    if (update->kind == media_update_resync) {
        request_resync(update->root);
        return;
    }
    try {
        apply_changes(*update);
    } catch (const std::exception& e) {
        LOG_DEBUG << "Change notices of " << update->root.path << " not applied: " << e.what();
        return;
    } catch (...) {
        LOG_DEBUG << "Change notices of " << update->root.path << " not applied";
        return;
    }
    notify_change();
}

void media_crawler::apply_changes(media_update_message& msg) {
    crawl_context ctx(db_, msg.root, configuration::get());
    // One transaction per batch: a batch of many notices costs one commit.
    media_db_transaction transaction(db_);
    suspend_point point{&transaction, &ctx};
    db_.connection().forget_refusal();
    for (const media_change& change : msg.changes) {
        wait_if_suspended(&point);
        // Opened here only (and again after a suspension ended it): an open
        // refused beside another program's lock is not waited out twice.
        if (!transaction.active()) {
            try {
                transaction.begin();
            } catch (const CppSQLite3Exception&) {
                // Nothing of the rest is written: the next crawl finds it.
                request_resync(msg.root);
                return;
            }
        }
        if (get_signaled()) {
            // What is left of the batch is found by the next crawl.
            resync_after_stop(msg.root);
            break;
        }
        // The database would not take the writes (another program's lock):
        // what is left of the batch is found by the next crawl too.
        if (db_.connection().lock_refused()) break;
        if (msg.kind == media_update_files) {
            switch (change.action) {
                case media_change_added:
                    on_file_added_or_modified(ctx, change.path, true);
                    break;
                case media_change_modified:
                    on_file_added_or_modified(ctx, change.path, false);
                    break;
                case media_change_removed:
                    on_file_deleted(ctx, change.path);
                    break;
            }
        } else if (msg.kind == media_update_folders && change.action == media_change_removed) {
            on_folder_deleted(ctx, change.path);
        }
        // An added folder needs nothing here: its watcher posts its files.
    }
    transaction.end(true);
    if (transaction.commit_failed() || db_.connection().lock_refused()) request_resync(msg.root);
}

void media_crawler::on_file_added_or_modified(crawl_context& ctx, const std::string& path, bool is_new) {
    if (is_folder_picture(path)) {
        bump_folder_version(ctx, path);
        return;
    }
    if (!crawl_takes_file(ctx, path) || crawl_excludes_path(ctx, path)) return;
    LOG_DEBUG << (is_new ? "New file detected: " : "File modified: ") << path;

    // A file reported as added that already has a row (a notice that raced
    // with a crawl, or a file listed when its folder appeared) updates that
    // row instead of storing a second one.
    media_item row;
    if (ctx.db.find_media_by_path(path, ctx.root.share_id, row)) {
        if (is_new) {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && static_cast<int64_t>(st.st_size) == row.file_size &&
                static_cast<int64_t>(st.st_mtime) == row.last_modification)
                return;
        }
        add_or_update_file(ctx, path, row.parent_row_id, &row);
        return;
    }
    const int64_t parent = ensure_folder_rows(ctx, path);
    if (parent == -1) return;
    if (add_or_update_file(ctx, path, parent, nullptr) == -1) {
        // Not stored (not parsable yet, e.g. still empty): no folder rows
        // without a file below them.
        purge_empty_folders(ctx, parent);
    }
}

void media_crawler::on_file_deleted(crawl_context& ctx, const std::string& path) {
    if (is_folder_picture(path)) {
        bump_folder_version(ctx, path);
        return;
    }
    // A file that is there again (renamed away and back, replaced) keeps
    // its rows: the notice that followed reports what is there now. A
    // deletion under way in this process decides for its file's rows.
    struct stat st;
    if ((::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) || deletions().being_deleted(path)) return;
    media_item row;
    if (!ctx.db.find_media_by_path(path, ctx.root.share_id, row) || row.type == object_type_storage_folder) return;
    LOG_DEBUG << "File deleted: " << path;
    ctx.db.delete_media_by_path(path, ctx.root.share_id);
    invalidate_item_containers(ctx, row);
    purge_empty_folders(ctx, row.parent_row_id);
}

void media_crawler::on_folder_deleted(crawl_context& ctx, const std::string& path) {
    media_item row;
    if (!ctx.db.find_media_by_path(path, ctx.root.share_id, row) || row.type != object_type_storage_folder) return;
    LOG_DEBUG << "Folder deleted: " << path;
    invalidate_folder_items(ctx, path);
    ctx.db.delete_media_under(path, ctx.root.share_id);
    purge_empty_folders(ctx, row.parent_row_id);
}

void media_crawler::resync_after_stop(const crawl_root& root) {
    if (resynced_after_stop_.insert(root.share_id).second) request_resync(root);
}

void media_crawler::request_resync(const crawl_root& root) {
    std::vector<media_path> paths;
    if (!db_.get_media_paths(paths, false)) marks_lost_ = true;
    for (const media_path& p : paths) {
        const bool holds_share =
            std::any_of(p.shares.begin(), p.shares.end(), [&](const media_share& s) { return s.id == root.share_id; });
        if (!holds_share) continue;
        LOG_INFO << "Media folder " << p.path << " will be crawled again";
        if (!p.dirty && !set_path_dirty(db_, p.id, true)) marks_lost_ = true;
        ++resync_requests_[p.id];
        resync_due_ = true;
        return;
    }
}
