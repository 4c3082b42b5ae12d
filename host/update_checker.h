#pragma once
// update_checker: the server's daily look at the update site. Once a day
// (first one day after the start, none at start-up) it reads the release
// list <product_web_address>/releases.xml and compares the releases of the
// channel general/update_check with the program's own version:
//   none    the timer runs, nothing is asked (a check asked for by the
//           web interface answers that checks are off);
//   stable  only releases of type "stable";
//   beta    releases of type "beta" and "stable"; the first newer one in
//           document order wins.
// A newer release is announced in the log ("Found an update on <type>
// channel (<a.b.c.d>)"). The tray controller tells the user about a newer
// release when it finds its installer in the application data folder
// (controller/release_notice.h); it never runs it, and neither does the
// server. The installer is fetched from <site>/korvelandine-setup.exe
// (beta: <site>/beta/korvelandine-setup.exe) and kept as
// <appdata>/korvelandine-setup.exe only when the release names its SHA-256
// digest (attribute "sha256", 64 hex digits) and the downloaded bytes have
// that digest; without a digest the release is only logged.
//
// Release list: any root; each child element is a release with the
// attribute "type" and the children major, minor, patch and build (the
// leading number of their text; missing or not numeric: 0). Releases are
// compared with the own version (major, minor, build, revision) field by
// field from the left.
//
// Outside input: the list and the installer count only with a 2xx status
// (an error page is never taken for either), come through http_query
// (certificates verified, http and https only, time-outs, size caps), and
// the installer is written to "korvelandine-setup.tmp" and renamed over the
// old file only after its digest matched. A stop request aborts a running
// transfer.
//
// Threads: its own thread at the lowest priority; check() may also be
// called by a web request (check_for_update_now). One check runs at a time:
// a second caller waits for the first to finish and then checks itself.
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/thread.h"
#include "runtime/utc_clock.h"
#include "sdk/timed_events_handler.h"
#include "web/update_check_result.h"

class TiXmlElement;

class update_checker : public pt::thread, public timed_events_handler {
public:
    static constexpr int32_t check_interval_ms = 86400000;  // one day
    static constexpr int64_t max_installer_size = int64_t(512) << 20;

    explicit update_checker(utc_clock clock = utc_clock());
    ~update_checker() override;

    // One complete check (above), and what it found: checks_off without a
    // request when the channel is "none"; unreachable when no release list
    // came (no answer, an error status, a stop), unreadable when the answer
    // is no release list; else the first newer release of the channel
    // (newer_release, with its version and channel) or up_to_date.
    update_check_result check();
    // True when the release is newer than the program (whatever became of
    // its installer).
    bool download_if_newer(const TiXmlElement& release);

    // Whether a release (major, minor, patch, build) is newer than the
    // version (major, minor, build, revision).
    static bool is_newer(const int release[4], const int own[4]);
    // The installer's path: application data folder + "korvelandine-setup.exe".
    static std::string installer_path();
    // Tests: the version compared with in place of the program's own
    // (all 0 restores it).
    static void set_own_version_for_testing(int major, int minor, int build, int revision);

protected:
    // Adds the daily timer (once): the thread does it when it starts.
    void schedule();
    void execute() override;
    void cleanup() override;
    void on_event(int32_t id) override;

private:
    bool signaled_or_stopping() const;

    std::mutex check_lock_;
    int32_t event_id_ = 0;
    bool event_added_ = false;
};
