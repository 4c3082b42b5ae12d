// The update checker against a fake update site: which releases count as
// newer on each channel, where the installer comes from, that only an
// installer with the digest of the release list is kept, the check a web
// request asks for, and the daily timer.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "host/korvelandine.h"
#include "host/update_checker.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/server_constants.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/log_file.h"
#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"

namespace {

// Hashes the bytes with OpenSSL's EVP_Digest and returns lowercase hex, high nibble first. A byte
// of 171, for instance, gives 171 >> 4 = 10, which is 'a', then 171 & 15 = 11, which is 'b'. Tests
// put this in a release's sha256 attribute to make the fetched installer match it, or not.
std::string sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char* const digits = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// "<release type=..."><major>..</major>...</release>" with the given fields
// (a negative value leaves the element out).
std::string release(const std::string& type, int major, int minor, int patch, int build,
                    const std::string& digest = std::string()) {
    // The sha256 attribute is written only for a non-empty digest, so release("stable", 2, 1, 5,
    // 0) announces a version with nothing to verify against.
    std::string x = "<release type=\"" + type + "\"" + (digest.empty() ? "" : " sha256=\"" + digest + "\"") + ">";
    const char* names[] = {"major", "minor", "patch", "build"};
    const int values[] = {major, minor, patch, build};
    for (int i = 0; i < 4; ++i) {
        if (values[i] >= 0) x += std::string("<") + names[i] + ">" + std::to_string(values[i]) + "</" + names[i] + ">";
    }
    return x + "</release>";
}

// Each test starts from a saved configuration snapshot, the fake site as the product address, and
// its own version pinned at 2.1.5.0. TearDown undoes these in reverse order.
class UpdateChecker : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        // Copied before any test changes the channel, so TearDown can put the whole set of values
        // back with set_values.
        saved_ = *configuration::get();
        set_product_web_address(site.url(""));
        update_checker::set_own_version_for_testing(2, 1, 5, 0);
    }
    void TearDown() override {
        update_checker::set_own_version_for_testing(0, 0, 0, 0);
        set_product_web_address("");
        configuration::instance().set_values(saved_);
    }
    // Configuration is changed by copying all its values, editing update_check, and handing the
    // copy back.
    void channel(int value) {
        config_values v = *configuration::get();
        v.general.update_check = value;
        configuration::instance().set_values(v);
    }
    // Always answers 200 text/xml, with the given children wrapped in a <releases> root.
    void releases(const std::string& children) {
        site.set_answer("GET", "/releases.xml",
                        {200, {{"Content-Type", "text/xml"}}, "<releases>" + children + "</releases>"});
    }
    // Lists request paths in the order the fake site received them, so tests can check both what
    // was fetched and in what sequence.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : site.requests()) out.push_back(r.path);
        return out;
    }
    // The file name is appended straight to app_data_folder() with no separator added.
    std::string installer() const { return configuration::instance().app_data_folder() + "korvelandine-setup.exe"; }

    kr_test::fake_http_service site;
    const std::string setup_bytes = "MZ installer bytes";

private:
    config_values saved_;
};

}  // namespace

TEST(UpdateVersions, ComparedFieldByField) {
    const struct {
        int release[4];
        int own[4];
        bool newer;
    } cases[] = {
        {{2, 1, 6, 0}, {2, 1, 5, 0}, true},  {{2, 1, 5, 0}, {2, 1, 5, 0}, false}, {{3, 0, 0, 0}, {2, 9, 9, 9}, true},
        {{2, 1, 4, 9}, {2, 1, 5, 0}, false}, {{2, 1, 5, 1}, {2, 1, 5, 0}, true},  {{1, 99, 0, 0}, {2, 0, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(update_checker::is_newer(c.release, c.own), c.newer);
}

TEST_F(UpdateChecker, NewerStableReleaseIsFoundAndItsVerifiedInstallerKept) {
    kr_test::log_file log(log_info);
    channel(update_check_stable);
    site.set_answer("GET", "/korvelandine-setup.exe", {200, {}, setup_bytes});
    releases(release("stable", 2, 1, 5, 0) + release("beta", 2, 2, 0, 0, sha256(setup_bytes)) +
             release("stable", 2, 1, 6, -1, sha256(setup_bytes)));
    update_checker checker;
    checker.check();
    // The list is fetched first and the installer second, from the site root for the stable
    // channel.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/releases.xml", "/korvelandine-setup.exe"}));
    EXPECT_TRUE(log.contains("Checking for update version"));
    EXPECT_TRUE(log.contains("Found an update on stable channel (2.1.6.0)"));
    EXPECT_FALSE(log.contains("No newer version found"));
    EXPECT_EQ(kr_test::temp_folder::read_file(installer()), setup_bytes);
    // After a verified download, the temporary file is gone and only the final installer remains.
    EXPECT_FALSE(file_exists(configuration::instance().app_data_folder() + "korvelandine-setup.tmp"));
}

TEST_F(UpdateChecker, CheckNowAsksTheSiteOnceWithOrWithoutTheServersChecker) {
    kr_test::log_file log(log_info);
    channel(update_check_stable);
    releases(release("stable", 2, 1, 6, 0));
    server_host host;
    // Each call asks for the release list exactly once, whether or not host.updater is set.
    host.check_for_update_now();  // no server running: a checker of its own
    EXPECT_EQ(paths(), (std::vector<std::string>{"/releases.xml"}));

    host.updater = std::make_unique<update_checker>();  // the server's (its thread not started)
    host.check_for_update_now();
    host.updater.reset();
    EXPECT_EQ(paths(), (std::vector<std::string>{"/releases.xml", "/releases.xml"}));
    EXPECT_EQ(log.count("Found an update on stable channel (2.1.6.0)"), 2);
    // The release has no digest, so each check only logs it and fetches no installer.
    EXPECT_FALSE(file_exists(installer())) << "no digest: only logged";
}

TEST_F(UpdateChecker, BetaChannelTakesTheFirstNewerReleaseFromTheBetaFolder) {
    channel(update_check_beta);
    site.set_answer("GET", "/beta/korvelandine-setup.exe", {200, {}, setup_bytes});
    releases(release("beta", 2, 2, 0, 0, sha256(setup_bytes)) + release("stable", 3, -1, -1, -1, sha256("x")));
    update_checker checker;
    checker.check();
    EXPECT_EQ(paths(), (std::vector<std::string>{"/releases.xml", "/beta/korvelandine-setup.exe"}));
    EXPECT_EQ(kr_test::temp_folder::read_file(installer()), setup_bytes);
}

TEST_F(UpdateChecker, NothingNewer) {
    kr_test::log_file log(log_info);
    channel(update_check_stable);
    update_checker::set_own_version_for_testing(2, 9, 9, 9);
    // Each entry fails for a different reason: stable equals the own version, beta is on another
    // channel, "other" is not a channel, and the last has no type at all.
    releases(release("stable", 2, 9, 9, 9) + release("beta", 3, 0, 0, 0) + release("other", 9, 0, 0, 0) +
             "<release><major>9</major></release>");
    update_checker checker;
    checker.check();
    EXPECT_EQ(paths(), std::vector<std::string>{"/releases.xml"});
    EXPECT_TRUE(log.contains("No newer version found"));
    update_checker::set_own_version_for_testing(2, 1, 5, 0);
    releases(release("stable", 3, -1, -1, -1));  // 3.0.0.0 beats 2.9.9.9
    update_checker::set_own_version_for_testing(2, 9, 9, 9);
    checker.check();
    EXPECT_TRUE(log.contains("Found an update on stable channel (3.0.0.0)"));
}

TEST_F(UpdateChecker, ErrorPagesAndUnverifiedInstallersAreNeverKept) {
    kr_test::log_file log(log_info);
    channel(update_check_stable);
    // The release list itself answered as a 404 page that looks like a list.
    site.set_answer("GET", "/releases.xml", {404, {}, "<releases>" + release("stable", 9, 0, 0, 0) + "</releases>"});
    update_checker checker;
    // A 404 body is never read as a release list, even when it parses as one.
    checker.check();
    EXPECT_FALSE(log.contains("Found an update"));
    EXPECT_EQ(paths(), std::vector<std::string>{"/releases.xml"});

    // No digest: announced, nothing fetched.
    releases(release("stable", 2, 2, 0, 0));
    checker.check();
    EXPECT_TRUE(log.contains("Found an update on stable channel (2.2.0.0)"));
    EXPECT_EQ(paths().size(), 2u);
    // The installer answered with an error page, then with other bytes.
    releases(release("stable", 2, 2, 0, 0, sha256(setup_bytes)));
    site.set_answer("GET", "/korvelandine-setup.exe", {404, {}, setup_bytes});
    checker.check();
    site.set_answer("GET", "/korvelandine-setup.exe", {200, {}, "tampered"});
    checker.check();
    // The count goes 1 (list on 404), 2 (list with no digest), then +2 for the installer 404 and
    // +2 for the tampered bytes, giving 6.
    EXPECT_EQ(paths().size(), 6u);
    EXPECT_FALSE(file_exists(installer()));
    EXPECT_FALSE(file_exists(configuration::instance().app_data_folder() + "korvelandine-setup.tmp"));
}

// What a check found, as the web interface's route tells it.
TEST_F(UpdateChecker, EachCheckSaysWhatItFound) {
    using r = update_check_result;
    // One row per outcome. asked says whether the check should reach the fake site at all.
    struct row {
        const char* what;
        int channel;
        int status;        // of the release list; 0: the site cannot be reached
        std::string body;  // the release list's children, or another answer
        r::outcome_kind outcome;
        std::string release;
        std::string found_on;
        bool asked;
    };
    const std::vector<row> table{
        {"checks are off", update_check_none, 200, release("stable", 9, 0, 0, 0), r::checks_off, "", "", false},
        {"up to date", update_check_stable, 200, release("stable", 2, 1, 5, 0) + release("beta", 3, 0, 0, 0),
         r::up_to_date, "", "", true},
        {"newer stable", update_check_stable, 200, release("stable", 2, 1, 6, -1), r::newer_release, "2.1.6.0",
         "stable", true},
        {"newer beta", update_check_beta, 200, release("stable", 2, 1, 5, 0) + release("beta", 2, 2, 0, 7),
         r::newer_release, "2.2.0.7", "beta", true},
        {"an error page", update_check_stable, 503, release("stable", 9, 0, 0, 0), r::unreachable, "", "", true},
        {"no answer", update_check_stable, 0, "", r::unreachable, "", "", false},
        {"no release list", update_check_stable, 200, "<<not xml", r::unreadable, "", "", true},
    };
    for (const row& c : table) {
        SCOPED_TRACE(c.what);
        const std::size_t asked_before = site.requests().size();
        channel(c.channel);
        site.set_answer("GET", "/releases.xml",
                        {c.status == 0 ? 200 : c.status, {}, c.body == "<<not xml" ? c.body : "<r>" + c.body + "</r>"});
        // The status-0 row points the product address at a closed local port, so the site is never
        // asked and the check reports unreachable.
        if (c.status == 0) set_product_web_address("http://127.0.0.1:9");  // a closed port
        update_checker checker;
        const update_check_result found = checker.check();
        // Restored before the assertions so the next row asks the fake site again.
        set_product_web_address(site.url(""));
        EXPECT_EQ(found.outcome, c.outcome);
        EXPECT_EQ(found.release, c.release);
        EXPECT_EQ(found.channel, c.found_on);
        // Compares the request count from before and after; checks_off and an unreachable address
        // must leave it unchanged.
        EXPECT_EQ(site.requests().size() > asked_before, c.asked);
    }
    update_check_result newer;
    newer.outcome = update_check_result::newer_release;
    newer.release = "2.1.6.0";
    newer.channel = "stable";
    EXPECT_EQ(newer.sentence(), "A newer release was found: 2.1.6.0 (stable)");
    // A default-constructed result reads as the unreachable sentence.
    EXPECT_EQ(update_check_result().sentence(), "The update site could not be reached");

    // The program's own check says it too, with or without the server's checker.
    channel(update_check_stable);
    releases(release("stable", 2, 1, 6, 0));
    server_host host;
    EXPECT_EQ(host.check_for_update_now().release, "2.1.6.0");
    host.updater = std::make_unique<update_checker>();
    EXPECT_EQ(host.check_for_update_now().outcome, update_check_result::newer_release);
    host.updater.reset();
}

TEST_F(UpdateChecker, DailyTimerAsksOnlyWhenAChannelIsSet) {
    // Exposes the protected schedule and inherits the constructors, so a clock can be injected.
    struct timed_checker : update_checker {
        using update_checker::schedule;
        using update_checker::update_checker;
    };
    pt::datetime now = pt::now(true);
    releases(release("stable", 2, 1, 5, 0));
    channel(update_check_none);
    // The clock captures now by reference, so each now += moves the checker's time.
    timed_checker checker([&now] { return now; });
    checker.schedule();
    EXPECT_FALSE(checker.tick());  // none at start-up
    // One millisecond short of the interval does not fire; reaching it exactly does.
    now += update_checker::check_interval_ms - 1;
    EXPECT_FALSE(checker.tick());
    now += 1;
    // tick() reports that the timer fired, not that the site was asked; with the channel at none,
    // no request is made.
    EXPECT_TRUE(checker.tick());  // a day later: fired, but the channel is "none"
    EXPECT_TRUE(site.requests().empty());
    channel(update_check_stable);
    // Once fired, the timer waits another full interval, so switching the channel alone does not
    // trigger a check.
    EXPECT_FALSE(checker.tick());
    now += update_checker::check_interval_ms;
    EXPECT_TRUE(checker.tick());
    EXPECT_EQ(paths(), std::vector<std::string>{"/releases.xml"});
}
