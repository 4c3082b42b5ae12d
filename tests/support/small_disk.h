#pragma once
// A small disk of the test's own that it can fill to the last byte and
// empty again: a tmpfs of `bytes` in a mount namespace of the test's own
// (the tests run as root of the user namespace that scripts/in-netns.sh
// makes, which may mount one). A write to it then fails as on a full disk
// at home, with ENOSPC, wherever it happens.
//
// The constructor moves the calling thread into the new namespace, and
// with it every thread started from it from then on (the servers a test
// starts after it, their workers); the destructor unmounts everything and
// moves the calling thread back where it can. Threads started before (the
// parked workers of earlier tests of the process) stay where they were and
// see the folders as they are on the real disk: a test makes its server,
// and lets the workers of earlier ones end, after it.
//
//     kr_test::small_disk disk(4 * 1024 * 1024);
//     ASSERT_EQ(disk.failure(), "");
//     ASSERT_TRUE(disk.put_over(playlists_folder, "playlists"));
//     ASSERT_TRUE(disk.fill());      // every write there fails now
//     ...
//     disk.make_room();              // and works again
#include <cstddef>
#include <string>
#include <vector>

namespace kr_test {

class small_disk {
public:
    // `files`: the most files and folders it holds (its root folder and
    // fill()'s file among them), 0 for the tmpfs's own bound; a disk that
    // has room for bytes but not for one more file refuses a new file,
    // ENOSPC, once fill() took the last.
    explicit small_disk(std::size_t bytes, std::size_t files = 0);
    ~small_disk();
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;

    // "" when the disk is in place, else what failed.
    const std::string& failure() const { return failure_; }
    // The disk's own folder, with trailing "/".
    const std::string& root() const { return root_; }
    // Puts the disk's folder `name` (made, with copies of the regular files
    // that `folder` holds now) in place of `folder`: what is written there
    // from then on takes the disk's room. False when that failed
    // (failure() says what).
    bool put_over(const std::string& folder, const std::string& name);
    // Takes every byte of room left (one file in the root); true when a
    // new file, or a byte written to one, is refused afterwards.
    bool fill();
    // Gives that room back.
    void make_room();

private:
    bool fail(const std::string& what);

    int home_ = -1;
    bool entered_ = false;
    std::string root_;
    std::vector<std::string> mounts_;  // in the order made
    std::string failure_;
};

}  // namespace kr_test
