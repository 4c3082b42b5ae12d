#pragma once
// A thread that watches single files and reports each change once the
// file's size has settled: the base of the configuration watcher and of the
// tray controller's status watcher.
//
// Linux form: one inotify descriptor with one watch per folder that holds
// watched files (created, deleted, moved in or out, written, attributes);
// the thread polls it in steps of 100 ms, so a signal() ends it within one
// step (plus a settle wait in progress, which a signal also ends).
//
// When a folder reports an event, each watched file of that folder is
// examined: its size is read until two readings one settle time apart (500
// ms) are equal, then its modification time (whole seconds) and its
// identity (device and inode). When size, time or identity differ from what
// was last seen, on_file_changed(path) is called on the watcher's thread and
// the file is examined again at once. The identity matters for files that
// are replaced whole (a temporary file renamed over the old one): two
// versions written within one second with the same size are still two
// changes, while a file rewritten in place with the same size and second
// is not reported. A file that
// cannot be examined (removed, moved away) is skipped without a report; the
// others are still examined, and the file is reported when it comes back
// changed. A folder that cannot be watched (removed) is watched again as
// soon as it exists.
//
// add_file may be called before or after start() and from on_file_changed.
// An owner stops the thread with signal() and waitfor() before deleting the
// watcher (the derived part must not be gone while the thread runs); the
// destructor stops it too, as a last resort.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/thread.h"

class filesystem_watcher : public pt::thread {
public:
    filesystem_watcher();
    ~filesystem_watcher() override;

    // Watches the file (which must exist: its size and time are taken now).
    // A file added twice is reported twice. False when the file cannot be
    // examined.
    bool add_file(const std::string& path);
    // Watches a file that may not exist yet: a missing file is reported as
    // soon as it appears (an existing one is taken as add_file takes it).
    // False only when the path names no file at all (an empty name).
    bool add_file_may_be_missing(const std::string& path);
    // Stops watching every file and folder.
    void remove_all_files();

    // Tests: the settle time in milliseconds (500 by default).
    void set_settle_time(int msecs);

protected:
    void execute() override;
    // One cycle: waits up to timeout_ms for events; for each folder that
    // reported one, examines its files; waits again, until a wait passes
    // without an event or the thread is signalled.
    void wait_step(int timeout_ms = 100);
    // A watched file changed (called on the watcher's thread). Does nothing
    // here, so that a report that races with the destruction of a derived
    // watcher reaches no destroyed object.
    virtual void on_file_changed(const std::string& path);

private:
    struct file_record {
        std::string path;
        int64_t size = -1;  // -1: the file did not exist
        int64_t mtime = 0;  // seconds
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    struct folder_record {
        std::string folder;  // without trailing "/"
        int wd = -1;         // inotify watch, -1 while the folder cannot be watched
        std::vector<file_record> files;
    };

    void watch_folder(folder_record& record);
    void add_record(file_record file);
    // Examines file `index` of folder `folder`; false when the thread was
    // signalled meanwhile.
    bool check_file(std::size_t folder, std::size_t index);

    std::recursive_mutex lock_;
    int fd_ = -1;
    std::vector<folder_record> folders_;
    int settle_ms_ = 500;
};
