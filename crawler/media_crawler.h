#pragma once
// media_crawler: the background thread that keeps the MEDIA table in step
// with the shared folders. It compares every folder of every enabled share
// with the rows stored for it, parses new and changed files, stores them and
// deletes the rows of vanished files and folders; between crawls it applies
// the change batches of its directory watchers and runs the daily scan.
//
// Use (the ContentDirectory's side):
//
//   media_crawler_hooks hooks;
//   hooks.notify_change = [cds] { cds->notify_change(); };
//   hooks.write_status_file = [] { write_status_file(); };
//   auto* crawler = new media_crawler(hooks, startup);
//   crawler->database().open(db_path, false, true);
//   crawler->start();
//   suspender.set_target(crawler, "media_crawler");
//   ...
//   suspender.set_target(nullptr, "");      // always before the crawler goes
//   crawler->signal(); crawler->waitfor(); delete crawler;
//
// Another program's lock: the thread first completes what the start left
// undone (media_database::complete_schema, hooks.library_ready), trying
// every few seconds while the database is locked (crawler/lock_wait.h: one
// line in the log; a stop ends the wait), and nothing else meanwhile; its
// tries keep the hold known (library/another_programs_lock.h). A hold that
// a crawl or a request meets while the crawler runs is waited for the same
// way between two crawls, until the kernel says that no other program holds
// a lock on the file (its open write transaction leaves the schema
// readable, yet a crawl could write nothing), then ended (one line in the
// log) and followed by a crawl of everything.
// Unlike a request's, a wait of its connection for another program's lock
// lasts the whole busy time-out unless the hold is known; its waits for a
// lock end when it is signalled.
//
// When it crawls (thread body): at start a full crawl when the start-up
// flag and general/scan_startup are set, general/full_scan_completed is
// false, or it had to wait for the lock ("Starting initial full scan"),
// else the dirty media paths only
// ("Checking dirty paths"); then, while idle: queued change batches, a
// crawl of the dirty paths when a watcher lost notices (see
// directory_watcher), and the daily full crawl at general/scan_time o'clock
// when general/scan_scheduled is set. Watchers run (one per enabled share
// of an existing media path) when general/scan_background is set.
//
// What a crawl of one folder does (crawl_folder): one transaction per
// folder, committed before its sub-folders are crawled; stored rows are
// matched to the listed entries by full path (byte-exact, as Linux file
// systems name files); a stored file whose size and last write time are
// unchanged is not parsed again ("Untouched"); rows whose files or folders
// are gone are deleted and folder rows left empty removed. A folder holding
// ".mediaignore" is skipped with everything below it, sub-folders named in
// general/ignored_paths and files matching general/ignored_files are
// skipped, and so are files whose media kind the share does not take; the
// rows those had stay as they are. A file that a deletion set aside
// (utils/file_set_aside.h) is never media: one whose deletion is under way
// in this process is left to that deletion, its rows too; one that a
// deletion which did not complete left aside, as the server's deletion
// journal records it, is settled under the folder's transaction
// (crawler/deletion_settler.h: put back where the folder's rows still list
// its name, else removed); a name of that form that no record names is a
// file like any other. A change notice for an added or
// changed file follows the same rules (crawl_excludes_path): what the
// crawl never enters, a notice never stores. A notice that a file was
// removed keeps the rows of a file that is there again when it is applied
// (renamed away and back, replaced: the notice that followed reports what
// is there now) and of a file whose deletion is under way. After a folder
// whose rows changed, and after every batch of change notices,
// notify_change is called.
// Log: "Crawler report for <folder>: Untouched=u, Added=a, Updated=m,
// Deleted=d" (verbose) for each folder.
//
// Safety of the user's library:
//   - a share root folder that lists no entries at all while rows are
//     stored for it (an unmounted disk leaves its empty mount point) is
//     treated as missing: its rows stay and its media path is marked dirty;
//   - a full crawl marks every media path dirty when it begins and clears
//     each one it finishes, so whatever ends it early (a stop, a crash, a
//     power cut) the next start crawls what it did not finish ("Checking
//     dirty paths"), whatever started this crawl (a daily scan, the scan at
//     start-up);
//   - a crawl that is stopped rolls back the folder in progress; folders
//     already committed keep their rows and DIRTY flags stay set ("Crawling
//     stopped" in the log in place of "Crawling completed"). Change batches
//     still queued are left to the next start's crawl the same way (their
//     shares' paths are marked dirty);
//   - the stop is heard between any two entries of a folder, two rows of
//     files that went away, two folders, two media paths and two change
//     notices or batches, so a crawl ends within one file or row of it;
//   - full_scan_completed is set through the configuration's locked
//     change-and-save, after a full crawl that finished every path.
//
// Pause: the thread_suspender holds the crawler between two entries of a
// folder (and between two notices of a batch); the open transaction is
// committed first (on_suspend), so clients read the database meanwhile.
//
// Threads: the crawler's connection (database()) is used only by its
// thread once it runs; the watchers only post messages. is_idle, the hooks'
// callers and the owner's signal/waitfor may be on any thread. The hooks
// are called on the crawler's thread, never under a lock of the crawler.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "library/media_database.h"
#include "metadata/crawl_root.h"
#include "runtime/msgqueue.h"
#include "sdk/config_values.h"
#include "sdk/suspendable_thread.h"
#include "sdk/timed_events_handler.h"

class directory_watcher;
class media_update_message;
struct crawl_context;
struct media_path;

// What the crawler tells the rest of the server. Empty functions are not
// called.
struct media_crawler_hooks {
    // The ContentDirectory's notify_change (SystemUpdateID + 1 and an event).
    std::function<void()> notify_change;
    // The server host's status file writer (crawling_completed follows
    // is_idle); called when the thread starts and at the start and end of
    // every crawl of all paths.
    std::function<void()> write_status_file;
    // Work that waits for the database to be usable (the default shares of
    // a start that found it locked): called on the crawler's thread once
    // the schema is complete, before anything else, with the crawler's
    // connection. False with the connection's lock_refused() set: still
    // locked, called again at the next try; any other false is final.
    std::function<bool(media_database&)> library_ready;
};

class media_crawler : public suspendable_thread, public timed_events_handler, public pt::msgqueue {
public:
    // Most change batches queued at once.
    static constexpr int queue_limit = 5000;

    // startup: true when the MediaServer device starts, false for a restart
    // after a change of shares or settings. An empty clock means the system
    // clock (daily scan).
    explicit media_crawler(media_crawler_hooks hooks, bool startup, utc_clock clock = utc_clock());
    // The owner signals and waits first; this only makes sure.
    ~media_crawler() override;

    // The crawler's own connection; the owner opens it (no schema check,
    // orphan thumbnails purged on close) before start().
    media_database& database() { return db_; }

    // False from construction until the first crawl ended, and while a
    // crawl of all paths runs; true otherwise.
    bool is_idle() const { return idle_.load(std::memory_order_acquire); }
    // True once every watcher has its watches in place (tests and status).
    bool watchers_ready() const;
    int watcher_count() const;

    // Whether a crawler that runs with the settings `before` must be
    // started again to follow `after`: true when one of the settings that
    // the crawler or its watchers read differs. They read
    // general/scan_background (watchers or none), scan_scheduled and
    // scan_time (the daily scan; the hour counts only while it is on), all
    // three when the thread starts;
    // ignored_paths and ignored_files (what a crawl and a watcher skip) and
    // artist_thumbnail_type (which pictures a change makes stale), as the
    // snapshot of each crawl. scan_startup counts only for the device's
    // first start, which a restart is not; full_scan_completed is the
    // crawler's own; every other setting (names, addresses, access,
    // navigation, player) is read by others.
    static bool settings_changed(const config_values& before, const config_values& after);

    // One crawl of all media paths (dirty_only: the dirty ones); does
    // nothing while another crawl runs. On the crawler's thread.
    void crawl_all(bool dirty_only);
    // Crawls the folder and its sub-folders for the share; false when the
    // crawl was stopped (or the share's root folder was unavailable).
    bool crawl_folder(const std::string& folder, const crawl_root& root);

protected:
    void execute() override;
    void cleanup() override;
    // context: the crawl's suspend_point (commits its transaction).
    void on_suspend(void* context) override;
    // The daily scan falls due (under the timer lock: only noted here).
    void on_event(int32_t id) override;
    // Applies one batch of a watcher.
    void msghandler(pt::message& msg) override;

private:
    enum class crawl_result { done, stopped, unavailable };
    struct suspend_point;

    crawl_result crawl_tree(const std::string& folder, crawl_context& share_ctx);
    crawl_result crawl_one_folder(const std::string& folder, crawl_context& share_ctx,
                                  std::vector<std::string>& sub_folders);
    void create_watcher(const crawl_root& root);
    void stop_watchers();
    // Change notices (msghandler).
    void apply_changes(media_update_message& msg);
    void on_file_added_or_modified(crawl_context& ctx, const std::string& path, bool is_new);
    void on_file_deleted(crawl_context& ctx, const std::string& path);
    void on_folder_deleted(crawl_context& ctx, const std::string& path);
    // A watcher lost notices: the share's media path becomes dirty and is
    // crawled when the crawler is next idle.
    void request_resync(const crawl_root& root);
    // request_resync once per share after the stop signal.
    void resync_after_stop(const crawl_root& root);
    void notify_change();
    void write_status_file();
    bool save_path(media_path& path);

    media_crawler_hooks hooks_;
    const bool startup_;
    media_database db_;
    std::atomic<bool> idle_{false};
    bool crawling_ = false;  // a crawl of all paths runs (crawler thread only)
    int32_t daily_event_ = -1;
    std::atomic<bool> daily_due_{false};
    bool resync_due_ = false;
    // Brings the database to use before the first crawl
    // (media_database::complete_schema, then hooks_.library_ready), trying
    // again while another program holds it (crawler/lock_wait.h: one line
    // for the wait, one when the hold ends). With until_free, also while
    // another program holds any lock on the file that keeps writes out (a
    // crawl could write nothing). False when the thread was asked to stop
    // meanwhile. waited: it had to wait.
    bool come_up(bool& waited, bool until_free);
    // Media path id -> number of resync requests; a path whose count
    // changed during its crawl stays dirty.
    std::map<int64_t, int> resync_requests_;
    // A request_resync could not mark its media path (the database was
    // locked or failed) and no crawl of everything finished since: the
    // thread's end asks for a full crawl instead.
    bool marks_lost_ = false;
    std::shared_ptr<const config_values> cfg_;  // the current crawl's snapshot
    std::set<int64_t> resynced_after_stop_;     // share ids (resync_after_stop)
    mutable std::mutex watchers_lock_;
    std::vector<std::unique_ptr<directory_watcher>> watchers_;
};
