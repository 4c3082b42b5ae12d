#pragma once
// One batch of change notices that a directory_watcher posts to the media
// crawler's queue: the share it watches, whether the notices are about files
// or folders, and the notices in the order the kernel reported them.
//
// Kind 3 (resync) carries no notices: the watcher lost notices (the kernel's
// event queue overflowed, a folder could not be watched, the root folder
// went away and came back), so the crawler marks the share's media path
// dirty and crawls it again when idle.
#include <string>
#include <vector>

#include "metadata/crawl_root.h"
#include "runtime/message.h"

enum media_change_action : int {
    media_change_added = 1,
    media_change_modified = 2,
    media_change_removed = 3,
};

enum media_update_kind : int {
    media_update_files = 1,
    media_update_folders = 2,
    media_update_resync = 3,
};

struct media_change {
    std::string path;  // full path
    media_change_action action = media_change_added;
};

class media_update_message : public pt::message {
public:
    media_update_message(const crawl_root& root, media_update_kind kind);
    ~media_update_message() override;

    crawl_root root;  // a copy: the message may outlive nothing it points to
    media_update_kind kind;
    std::vector<media_change> changes;
};
