#pragma once
// directory_watcher: follows one share's folder tree between crawls and
// posts what changes in it, as media_update_message batches, to the media
// crawler's queue. It decides nothing about the database; the crawler
// applies the batches on its own thread.
//
// Linux form: one inotify descriptor per share with a watch on every folder
// of the tree (inotify is not recursive). One thread reads it in poll()
// steps of 100 ms, so signal() ends it within one step; stop_soon() ends it
// at once (an eventfd in the same poll), so that a change made with the
// crawler stopped (a settings change, a new share) does not wait for the
// step. Without an eventfd the steps remain. Each read is cut
// into batches in event order: a run of file notices is one message, a run
// of folder notices another, so that the crawler sees them in the order
// they happened.
//
//   kernel event             notice                 log ("action=" as the
//                                                   notification numbers of
//                                                   the server's logs)
//   IN_CREATE                added                  1
//   IN_DELETE                removed                2
//   IN_CLOSE_WRITE           modified               3
//   IN_MOVED_FROM            removed                4
//   IN_MOVED_TO              added                  5
// IN_ISDIR picks a folder notice instead of a file notice. A file written
// once gives one "modified" (close after writing), however many writes it
// took. Attribute changes (touch, chmod) are not reported: they change
// nothing the library stores that a later crawl would not compare.
//
// A folder that appears (created, or moved in with everything inside) gets
// its watches at once, and the watcher lists it itself: every file found
// there (outside ".mediaignore" folders and general/ignored_paths, as the
// crawl skips them) is posted as "added", so a folder moved into the share
// shows its items without waiting for a crawl; files created before the
// watch was in place are not lost. A folder that leaves (deleted, moved
// away) loses its watches.
//
// Notices the kernel lost (IN_Q_OVERFLOW), a folder that could not be
// watched (fs.inotify.max_user_watches reached: a warning is logged once),
// and a root folder that vanished and came back are posted as one "resync"
// message: the crawler marks the share's media path dirty and crawls it.
// A root folder that vanished is looked for again once a second.
//
// Posting never blocks for good: the crawler's queue holds 5000 messages,
// and the crawler may stop this watcher while the queue is full (it does
// not consume while it stops), so a post waits in steps of 100 ms and gives
// up (dropping the batch) once the watcher is signalled.
//
// Owner: the media crawler builds, starts, signals, waits for and deletes
// its watchers; it outlives them, so the queue a watcher posts to is always
// there. Symbolic links to folders inside the share are not followed (no
// loops); the share's own folder is watched through its link when it is
// one.
//
// A share folder that is a link may be pointed elsewhere while the server
// runs (the link replaced, or removed and made again), and so may every link
// on the way to it: a link that leads to a link (Music -> disks/current ->
// disks/a), or a folder above the share that is a link. Each link on the
// path, as the kernel follows them (at most 40, its own limit), has the
// folder holding it watched for its name, on a descriptor of its own read
// before the tree's. When one of them changes, the links are found and
// watched again, and the folder the path now leads to is compared with the
// one watched (device and inode): another folder drops every watch of the
// old one at once (its unread notices with them, so nothing that happens
// there counts for the share any more), watches the new one and posts a
// resync, so that a crawl lists the new folder's files in place of the old
// ones. A path that leads nowhere (a link to nothing, a loop of links) is a
// vanished root folder: looked for again once a second.
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "crawler/media_update_message.h"
#include "metadata/crawl_root.h"
#include "runtime/jobqueue.h"
#include "runtime/thread.h"

class directory_watcher : public pt::thread {
public:
    // Batches go to `sink` (the crawler); the root is copied.
    directory_watcher(pt::jobqueue& sink, const crawl_root& root);
    ~directory_watcher() override;

    const crawl_root& root() const { return root_; }
    // True once the watches of the whole tree were first put in place (the
    // tree's state from then on is reported). Also true when the root
    // folder could not be watched at all (it is then looked for again).
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    // True while a batch waits for a free place in the queue.
    bool waiting_to_post() const { return waiting_.load(std::memory_order_acquire); }

    // signal(), and wakes the thread's wait at once (see above).
    void stop_soon();

    // Most notices in one message.
    static constexpr std::size_t batch_limit = 512;

protected:
    void execute() override;
    void cleanup() override;

private:
    struct batch;

    bool open_descriptor();
    void close_descriptor();
    // Opens the descriptor and watches the tree from the root folder; false
    // when the root folder could not be watched.
    bool watch_root();
    // Watches, on link_fd_, the folder holding each link on the root
    // folder's path (see above); none when the path has no link.
    void watch_links();
    void close_links();
    // One read of link_fd_; true when a link on the path changed.
    bool link_changed(char* buffer, std::size_t size);
    // True when the root path leads to another folder than the one watched,
    // or to none.
    bool root_moved() const;
    // Watches the folder and everything below it; with `found`, files found
    // in folders the crawl would take are appended as "added" notices.
    // False when the folder itself could not be watched.
    bool watch_tree(const std::string& folder, batch* found);
    // Forgets the watches of the folder and below it.
    void forget_tree(const std::string& folder);
    void handle_events(const char* buffer, std::size_t size);
    // Hands the message to the crawler (see above); false when it was
    // dropped because the watcher was signalled.
    bool post(media_update_message* message);
    void post_resync();

    pt::jobqueue& sink_;
    const crawl_root root_;
    std::string root_folder_;  // without trailing "/", except "/"
    int fd_ = -1;
    int wake_fd_ = -1;  // eventfd written by stop_soon(); -1 when none could be made
    int root_wd_ = -1;
    int link_fd_ = -1;  // watches the folders holding the links on the root's path; -1 when none
    std::unordered_map<int, std::vector<std::string>> link_names_;  // watch -> names of links in that folder
    // The folder watched as the root (stat through the link).
    dev_t root_dev_ = 0;
    ino_t root_ino_ = 0;
    std::unordered_map<int, std::string> paths_;  // watch -> folder
    std::map<std::string, int> watches_;          // folder -> watch (ordered: subtrees are ranges)
    bool warned_limit_ = false;
    bool lost_watch_ = false;  // a folder could not be watched during this pass
    std::atomic<bool> ready_{false};
    std::atomic<bool> waiting_{false};
};
