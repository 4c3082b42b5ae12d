// The directory watcher on real folders: which notices a change gives, in
// which batches, for folders that appear, move and go, and that it stops
// promptly whatever it is doing.
#include "crawler/directory_watcher.h"

#include <dirent.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/configuration.h"
#include "tests/support/log_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/path_utils.h"

namespace {

// The crawler's side of the queue: keeps every notice it receives.
class notice_sink : public pt::jobqueue {
public:
    explicit notice_sink(int limit = 5000) : pt::jobqueue(limit) {}

    struct notice {
        int kind;
        std::string path;
        int action;
        bool operator==(const notice& o) const { return kind == o.kind && path == o.path && action == o.action; }
    };

    // Takes what was posted meanwhile.
    void drain() {
        while (pt::message* m = dequeue(true, 0)) {
            std::unique_ptr<media_update_message> u(static_cast<media_update_message*>(m));
            ++messages;
            if (u->kind == media_update_resync) ++resyncs;
            for (const media_change& c : u->changes) notices.push_back({u->kind, c.path, c.action});
        }
    }
    bool received(int kind, const std::string& path, int action) {
        return kr_test::wait_until([&] {
            drain();
            return std::find(notices.begin(), notices.end(), notice{kind, path, action}) != notices.end();
        });
    }
    bool has(int kind, const std::string& path, int action) {
        drain();
        return std::find(notices.begin(), notices.end(), notice{kind, path, action}) != notices.end();
    }
    // Waits for a resync.
    bool resynced() {
        return kr_test::wait_until([&] {
            drain();
            return resyncs > 0;
        });
    }
    // The position of a notice, -1 when absent.
    int index_of(int kind, const std::string& path, int action) {
        auto it = std::find(notices.begin(), notices.end(), notice{kind, path, action});
        return it == notices.end() ? -1 : static_cast<int>(it - notices.begin());
    }

    std::vector<notice> notices;
    int messages = 0;
    int resyncs = 0;
};

constexpr int files = media_update_files;
constexpr int folders = media_update_folders;
constexpr int added = media_change_added;
constexpr int modified = media_change_modified;
constexpr int removed = media_change_removed;

// A share reached through a link to a link, in `base`: linked ->
// disks/current -> ../old.
bool make_link_chain(const std::string& base) {
    return create_folder(base + "/disks") && ::symlink("disks/current", (base + "/linked").c_str()) == 0 &&
           ::symlink("../old", (base + "/disks/current").c_str()) == 0;
}

class DirectoryWatcherTest : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        configuration::instance().load_from(tmp.file("korvelandine.xml"), true);
        root.path = tmp.path() + "share";
        root.share_id = 1001;
        root.kind_mask = 10;
        ASSERT_TRUE(create_folder(tmp.file("share/sub")));
    }
    void start(notice_sink& sink) {
        watcher = std::make_unique<directory_watcher>(sink, root);
        watcher->start();
        ASSERT_TRUE(kr_test::wait_until([&] { return watcher->ready(); }));
    }
    int64_t stop() {
        const auto begin = std::chrono::steady_clock::now();
        watcher->signal();
        watcher->waitfor();
        watcher.reset();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    }
    std::string share(const std::string& rel) { return tmp.file("share/" + rel); }
    // Watches `share` and sees a file written below it, into `old_rel`
    // (relative to the temporary folder) where the share leads now.
    void watch_through_links(notice_sink& sink, const std::string& share, const std::string& old_rel) {
        root.path = share;
        start(sink);
        tmp.write_file(old_rel + "/sub/before.mp3", "1");
        ASSERT_TRUE(sink.received(files, share + "/sub/before.mp3", added));
    }
    // Once the share leads from `old_rel` to `new_rel` and the resync came:
    // files written to the old folder are not reported, one written to the
    // new folder is; one resync in all, and the watcher stops promptly.
    void expect_only_the_new_folder(notice_sink& sink, const std::string& share, const std::string& old_rel,
                                    const std::string& new_rel) {
        // Written to the old folder first: were it still watched, its
        // notice would come before the new folder's.
        tmp.write_file(old_rel + "/sub/after.mp3", "2");
        tmp.write_file(old_rel + "/top.mp3", "3");
        tmp.write_file(new_rel + "/sub2/new.mp3", "4");
        EXPECT_TRUE(sink.received(files, share + "/sub2/new.mp3", added));
        EXPECT_FALSE(sink.has(files, share + "/sub/after.mp3", added));
        EXPECT_FALSE(sink.has(files, share + "/top.mp3", added));
        EXPECT_EQ(1, sink.resyncs);
        EXPECT_LT(stop(), 2000);
    }

    crawl_root root;
    std::unique_ptr<directory_watcher> watcher;
};

TEST_F(DirectoryWatcherTest, FilesAddedChangedRenamedAndRemoved) {
    notice_sink sink;
    start(sink);

    // A file written into a sub-folder: added, then one "modified" when the
    // writer closes it.
    const std::string a = tmp.write_file("share/sub/a.mp3", "data");
    EXPECT_TRUE(sink.received(files, a, added));
    EXPECT_TRUE(sink.received(files, a, modified));

    // A rename: the old name removed, the new one added, in that order.
    const std::string b = share("sub/b.mp3");
    ASSERT_EQ(0, ::rename(a.c_str(), b.c_str()));
    EXPECT_TRUE(sink.received(files, b, added));
    EXPECT_LT(sink.index_of(files, a, removed), sink.index_of(files, b, added));
    EXPECT_GE(sink.index_of(files, a, removed), 0);

    ASSERT_EQ(0, ::remove(b.c_str()));
    EXPECT_TRUE(sink.received(files, b, removed));
    // No folder notices for file changes.
    for (const auto& n : sink.notices) EXPECT_EQ(files, n.kind) << n.path;
    EXPECT_LT(stop(), 2000);
}

TEST_F(DirectoryWatcherTest, FoldersMovedInAreListedAndWatched) {
    notice_sink sink;
    start(sink);

    // A tree made outside the share and moved in whole: the watcher lists
    // it (the kernel reports only the folder), skipping what a crawl skips.
    tmp.write_file("outside/album/one.mp3", "1");
    tmp.write_file("outside/album/disc 2/two.mp3", "2");
    tmp.write_file("outside/album/hidden/.mediaignore", "");
    tmp.write_file("outside/album/hidden/three.mp3", "3");
    tmp.write_file("outside/album/Album Artwork/cover.jpg", "4");
    const std::string album = share("album");
    ASSERT_EQ(0, ::rename(tmp.file("outside/album").c_str(), album.c_str()));
    EXPECT_TRUE(sink.received(folders, album, added));
    EXPECT_TRUE(sink.received(files, album + "/one.mp3", added));
    EXPECT_TRUE(sink.received(files, album + "/disc 2/two.mp3", added));
    // The folder notice comes before the files found in it.
    EXPECT_LT(sink.index_of(folders, album, added), sink.index_of(files, album + "/one.mp3", added));
    EXPECT_FALSE(sink.has(files, album + "/hidden/three.mp3", added));
    EXPECT_FALSE(sink.has(files, album + "/Album Artwork/cover.jpg", added));

    // Its folders are watched from now on, the deep ones too.
    const std::string late = tmp.write_file("share/album/disc 2/late.mp3", "5");
    EXPECT_TRUE(sink.received(files, late, added));

    // A folder renamed within the share: old removed, new added with its
    // files; the new name's folders are watched, the old ones forgotten.
    const std::string renamed = share("renamed");
    ASSERT_EQ(0, ::rename(album.c_str(), renamed.c_str()));
    EXPECT_TRUE(sink.received(folders, album, removed));
    EXPECT_TRUE(sink.received(folders, renamed, added));
    EXPECT_TRUE(sink.received(files, renamed + "/disc 2/late.mp3", added));
    const std::string later = tmp.write_file("share/renamed/disc 2/later.mp3", "6");
    EXPECT_TRUE(sink.received(files, later, added));
    EXPECT_FALSE(sink.has(files, album + "/disc 2/later.mp3", added));

    // A folder deleted with its contents.
    ASSERT_TRUE(delete_folder_tree(renamed));
    EXPECT_TRUE(sink.received(folders, renamed, removed));
    EXPECT_TRUE(sink.received(files, renamed + "/one.mp3", removed));
    EXPECT_EQ(0, sink.resyncs);
    EXPECT_LT(stop(), 2000);
}

TEST_F(DirectoryWatcherTest, RootThatComesBackAsksForAResync) {
    notice_sink sink;
    start(sink);
    ASSERT_TRUE(delete_folder_tree(share("")));
    // Looked for again once a second; when it is back, a resync is posted.
    ASSERT_TRUE(create_folder(share("")));
    EXPECT_TRUE(kr_test::wait_until([&] {
        sink.drain();
        return sink.resyncs == 1;
    }));
    const std::string path = tmp.write_file("share/again.mp3", "x");
    EXPECT_TRUE(sink.received(files, path, added));
    EXPECT_LT(stop(), 2000);
}

// A share whose folder is a link (a music folder linked to a data disk) is
// watched through it, below as well; a link inside the share still leads
// nowhere.
TEST_F(DirectoryWatcherTest, AShareFolderThatIsALinkIsWatchedThroughIt) {
    ASSERT_TRUE(create_folder(tmp.file("disk/music/album")));
    ASSERT_TRUE(create_folder(tmp.file("elsewhere")));
    ASSERT_EQ(0, ::symlink(tmp.file("disk/music").c_str(), tmp.file("linked").c_str()));
    ASSERT_EQ(0, ::symlink(tmp.file("elsewhere").c_str(), tmp.file("disk/music/outside").c_str()));
    root.path = tmp.path() + "linked";
    kr_test::log_file log;
    notice_sink sink;
    start(sink);

    const std::string top = tmp.file("linked/new.mp3");
    const std::string deep = tmp.file("linked/album/deep.mp3");
    tmp.write_file("disk/music/new.mp3", "1");
    tmp.write_file("disk/music/album/deep.mp3", "2");
    EXPECT_TRUE(sink.received(files, top, added)) << log.text();
    EXPECT_TRUE(sink.received(files, deep, modified));
    tmp.write_file("elsewhere/far.mp3", "3");
    tmp.write_file("disk/music/album/near.mp3", "4");
    EXPECT_TRUE(sink.received(files, tmp.file("linked/album/near.mp3"), added));
    EXPECT_FALSE(sink.has(files, tmp.file("linked/outside/far.mp3"), added));
    EXPECT_EQ(0, sink.resyncs);
    EXPECT_FALSE(log.contains("looking for it again")) << log.text();
    EXPECT_LT(stop(), 2000);
}

// Where a link on the way to a share's folder may be: each shape makes its
// links in a case's folder, with `link` leading to the folder "old" (all
// paths relative to the case's folder); pointing `link` at `new_target`
// makes the share's path lead into "new".
struct link_shape {
    const char* what;
    std::function<bool(const std::string& base)> make;
    std::string share;       // the share's folder
    std::string link;        // the link pointed elsewhere
    std::string new_target;  // its new text ("@" for the absolute path of the case's folder)
    std::string content;     // below "old" and "new": the share's own folder
};

std::vector<link_shape> link_shapes() {
    auto link = [](const std::string& target, const std::string& at) {
        return ::symlink(target.c_str(), at.c_str()) == 0;
    };
    std::vector<link_shape> shapes = {
        {"the share's own link", [=](const std::string& b) { return link(b + "/old", b + "/linked"); }, "linked",
         "linked", "@/new", ""},
        {"the inner link of a chain", make_link_chain, "linked", "disks/current", "../new", ""},
        {"a folder above the share that is a link", [=](const std::string& b) { return link("old", b + "/up"); },
         "up/music", "up", "new", "/music"},
        // As many links as the kernel follows: the innermost is watched too.
        {"the innermost link of a chain of 40",
         [=](const std::string& b) {
             bool made = create_folder(b + "/chain") && link("../old", b + "/chain/l1");
             for (int i = 2; i < 40; ++i) {
                 made = made && link("l" + std::to_string(i - 1), b + "/chain/l" + std::to_string(i));
             }
             return made && link("chain/l39", b + "/linked");
         },
         "linked", "chain/l1", "../new", ""},
    };
    return shapes;
}

// A share whose path goes through links, one of them pointed at another
// folder while the watcher runs: the old folder no longer counts, the new
// one is watched (below as well) and a crawl is asked for, wherever the
// link is on the path and whichever way it was changed; a path that leads
// nowhere is looked for again.
TEST_F(DirectoryWatcherTest, ALinkPointedElsewhereIsFollowed) {
    const struct {
        const char* how;
        bool target_made_later;
        std::function<int(const std::string& link, const std::string& target)> repoint;
    } ways[] = {
        {"a new link renamed over it", false,
         [](const std::string& link, const std::string& target) {
             const std::string made = link + ".new";
             if (::symlink(target.c_str(), made.c_str()) != 0) return -1;
             return ::rename(made.c_str(), link.c_str());
         }},
        {"ln -sfn", false,
         [](const std::string& link, const std::string& target) {
             return std::system(("ln -sfn '" + target + "' '" + link + "'").c_str());
         }},
        {"removed and made again", false,
         [](const std::string& link, const std::string& target) {
             if (::unlink(link.c_str()) != 0) return -1;
             return ::symlink(target.c_str(), link.c_str());
         }},
        {"to a folder that is made later", true,
         [](const std::string& link, const std::string& target) {
             if (::unlink(link.c_str()) != 0) return -1;
             return ::symlink(target.c_str(), link.c_str());
         }},
    };
    int n = 0;
    for (const link_shape& shape : link_shapes()) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(shape.what) + ", " + way.how);
            const std::string rel = "case" + std::to_string(++n);
            const std::string base = tmp.file(rel);
            const std::string old_folder = rel + "/old" + shape.content;
            const std::string new_folder = rel + "/new" + shape.content;
            const std::string share = base + "/" + shape.share;
            ASSERT_TRUE(create_folder(tmp.file(old_folder + "/sub")));
            if (!way.target_made_later) {
                ASSERT_TRUE(create_folder(tmp.file(new_folder + "/sub2")));
            }
            ASSERT_TRUE(shape.make(base));
            kr_test::log_file log;
            notice_sink sink;
            watch_through_links(sink, share, old_folder);

            std::string target = shape.new_target;
            if (target[0] == '@') target = base + target.substr(1);
            ASSERT_EQ(0, way.repoint(base + "/" + shape.link, target));
            if (way.target_made_later) {
                ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("leads nowhere now"); })) << log.text();
                ASSERT_TRUE(create_folder(tmp.file(new_folder + "/sub2")));
            }
            ASSERT_TRUE(sink.resynced()) << log.text();
            expect_only_the_new_folder(sink, share, old_folder, new_folder);
        }
    }
}

// A chain of links that comes to go round in a loop leads nowhere: the
// watcher neither follows it round nor keeps the old folder, looks for the
// share again, and watches the new folder once the chain leads to one.
TEST_F(DirectoryWatcherTest, AChainThatBecomesALoopIsLookedForAgain) {
    const struct {
        const char* what;
        const char* loop;  // the inner link's text
    } cases[] = {{"to itself", "current"}, {"back to the share's link", "../linked"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rel = "loop" + std::to_string(++n);
        const std::string base = tmp.file(rel);
        const std::string share = base + "/linked";
        const std::string inner = base + "/disks/current";
        ASSERT_TRUE(create_folder(base + "/old/sub"));
        ASSERT_TRUE(create_folder(base + "/new/sub2"));
        ASSERT_TRUE(make_link_chain(base));
        kr_test::log_file log;
        notice_sink sink;
        watch_through_links(sink, share, rel + "/old");

        ASSERT_EQ(0, ::unlink(inner.c_str()));
        ASSERT_EQ(0, ::symlink(c.loop, inner.c_str()));
        ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("leads nowhere now"); })) << log.text();
        tmp.write_file(rel + "/old/sub/during.mp3", "2");

        ASSERT_EQ(0, ::unlink(inner.c_str()));
        ASSERT_EQ(0, ::symlink("../new", inner.c_str()));
        ASSERT_TRUE(sink.resynced()) << log.text();
        EXPECT_FALSE(sink.has(files, share + "/sub/during.mp3", added));
        expect_only_the_new_folder(sink, share, rel + "/old", rel + "/new");
    }
}

// Drops, for the calling thread and the threads it starts from then on,
// the rights that pass over file modes (root in the tests' namespace has
// them); gives them back when it goes.
class without_file_rights {
public:
    without_file_rights() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) dropped[cap / 32].effective &= ~(1u << (cap % 32));
        dropped_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }
    ~without_file_rights() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// A link whose folder cannot be watched (it may not be read) is named in a
// warning; the share and the other links on its path are watched still.
TEST_F(DirectoryWatcherTest, ALinkWhoseFolderCannotBeWatchedLeavesTheOthersWatched) {
    const std::string share = tmp.file("linked");
    ASSERT_TRUE(create_folder(tmp.file("old/sub")));
    ASSERT_TRUE(create_folder(tmp.file("new/sub2")));
    ASSERT_TRUE(make_link_chain(without_trailing_separator(tmp.path())));
    ASSERT_EQ(0, ::chmod(tmp.file("disks").c_str(), 0311));
    without_file_rights rights;
    if (DIR* d = ::opendir(tmp.file("disks").c_str())) {
        ::closedir(d);
        ::chmod(tmp.file("disks").c_str(), 0755);
        GTEST_SKIP() << "file modes are passed over here";
    }
    kr_test::log_file log;
    notice_sink sink;
    watch_through_links(sink, share, "old");
    EXPECT_TRUE(log.contains("Could not watch the link " + tmp.file("disks/current") + " to " + share)) << log.text();

    const std::string made = share + ".new";
    ASSERT_EQ(0, ::symlink(tmp.file("new").c_str(), made.c_str()));
    ASSERT_EQ(0, ::rename(made.c_str(), share.c_str()));
    EXPECT_TRUE(sink.resynced()) << log.text();
    expect_only_the_new_folder(sink, share, "old", "new");
    ::chmod(tmp.file("disks").c_str(), 0755);
}

TEST_F(DirectoryWatcherTest, StopsPromptlyWhileTheQueueIsFull) {
    // A queue of one place, taken: the watcher's next post has to wait, and
    // nobody consumes (as when the crawler is stopping).
    notice_sink sink(1);
    ASSERT_TRUE(sink.post(new pt::message(1), 0));
    start(sink);
    tmp.write_file("share/sub/x.mp3", "1");
    tmp.write_file("share/sub/y.mp3", "2");
    ASSERT_TRUE(kr_test::wait_until([&] { return watcher->waiting_to_post(); }));
    EXPECT_LT(stop(), 2000);
}

TEST_F(DirectoryWatcherTest, MissingRootIsWaitedForAndStopStaysPrompt) {
    root.path = tmp.path() + "not-yet";
    notice_sink sink;
    start(sink);
    EXPECT_LT(stop(), 2000);
}

}  // namespace
