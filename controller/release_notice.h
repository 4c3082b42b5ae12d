#pragma once
// The hand-off to a downloaded installer, in its Linux form.
//
// The server's update checker downloads the installer of a newer release
// into the application data folder ("korvelandine-setup.exe"). On Windows
// the controller stopped the service and ran that file. Here the
// controller never runs it: nothing downloaded is executed, whoever could
// write that folder; it tells the person that a new release has come
// (once per downloaded file, as news that does not hold the tray) and
// leaves the service and itself running.
//
//   forget_stale()  at start-up: a file left from earlier is deleted (as
//                   before), and when it cannot be (the folder belongs to
//                   the service) it counts as already told, so it is not
//                   announced at every start.
//   check()         in each pass of the main loop: a file that is new or
//                   was replaced since it was last told is announced;
//                   true when it announced one.
#include <cstdint>
#include <string>

class release_notice {
public:
    explicit release_notice(const std::string& installer_path);

    void forget_stale();
    bool check();

    // The installer's path: application data folder + "korvelandine-setup.exe".
    static std::string default_path();
    // The text shown for a downloaded installer.
    static std::string message(const std::string& installer_path);

private:
    struct identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t mtime_ns = 0;
        bool operator==(const identity& o) const {
            return device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns;
        }
    };
    bool current(identity& id) const;

    std::string path_;
    identity told_;
    bool told_any_ = false;
};
