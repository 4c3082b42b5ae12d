/*
 * Runs the daily release check on its own thread. execute adds a repeating timer and pumps tick(),
 * and on_event starts check. check fetches and parses the release list, then passes each release
 * of the configured channel to download_if_newer in document order, stopping at the first newer
 * one. download_if_newer compares versions, then downloads, hashes and stores the installer
 * through a temporary file. check_lock_ runs checks one at a time, and a signal on the thread
 * aborts transfers through the cancel checks.
 */
#include "host/update_checker.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

#include <tinyxml.h>

#include "http/http_query.h"
#include "platform/system_services.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/server_constants.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"

namespace {

constexpr const char* installer_name = "korvelandine-setup.exe";
constexpr const char* temporary_name = "korvelandine-setup.tmp";
constexpr int64_t max_release_list_size = int64_t(1) << 20;

// Atomic, so a test may set it while a check reads it on the checker thread; all zeros selects the
// real version.
std::atomic<int> g_test_version[4] = {{0}, {0}, {0}, {0}};

// The leading number of the element's first text; 0 when missing.
int version_field(const TiXmlElement& release, const char* name) {
    const TiXmlElement* e = release.FirstChildElement(name);
    if (e == nullptr || e->GetText() == nullptr) return 0;
    const std::string text = e->GetText();
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamped before it can overflow int: "99999999999" gives 2147483647.
        if (value > 0x7fffffff) return 0x7fffffff;
    }
    return static_cast<int>(value);
}

// "major.minor.patch.build" of a release element.
std::string release_version(const TiXmlElement& release) {
    std::string text;
    for (const char* name : {"major", "minor", "patch", "build"}) {
        text += (text.empty() ? "" : ".") + std::to_string(version_field(release, name));
    }
    return text;
}

void own_version(int v[4]) {
    for (int i = 0; i < 4; ++i) v[i] = g_test_version[i].load();
    // Any nonzero test field replaces the whole real version, so {0,0,0,1} is compared as 0.0.0.1.
    if (v[0] || v[1] || v[2] || v[3]) return;
    get_own_version(v[0], v[1], v[2], v[3]);
}

std::string sha256_hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Empty on failure, which never equals the 64-digit expected text, so the installer is then
    // discarded.
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::string();
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // Lowercase digits, matching the expected digest lowered before comparison.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool is_sha256_text(const std::string& text) {
    // 64 characters, two hex digits per SHA-256 byte.
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

update_checker::update_checker(utc_clock clock) : pt::thread(false), timed_events_handler(std::move(clock)) {}

update_checker::~update_checker() {
    // Signal first, then wait, so the loop in execute ends before the members it uses are
    // destroyed.
    signal();
    waitfor();
}

void update_checker::set_own_version_for_testing(int major, int minor, int build, int revision) {
    g_test_version[0] = major;
    g_test_version[1] = minor;
    g_test_version[2] = build;
    g_test_version[3] = revision;
}

std::string update_checker::installer_path() { return configuration::instance().app_data_folder() + installer_name; }

bool update_checker::is_newer(const int release[4], const int own[4]) {
    for (int i = 0; i < 4; ++i) {
        // The first differing field decides: {1,2,0,0} against {1,1,9,9} is newer at the second
        // field; equal versions are not newer.
        if (release[i] != own[i]) return release[i] > own[i];
    }
    return false;
}

bool update_checker::signaled_or_stopping() const { return get_signaled(); }

void update_checker::execute() {
    pt::set_thread_name("update_checker");
    pt::set_lowest_priority();
    schedule();
    while (!get_signaled()) {
        // When no timer fired, it sleeps 100 ms, so the signal and timers are polled about ten
        // times a second.
        if (!tick()) relax(100);
    }
}

void update_checker::schedule() {
    // Guarded so that a second call never adds a second repeating timer; a negative id from
    // add_event leaves event_added_ false.
    if (event_added_) return;
    event_id_ = add_event(timed_event_repeating, check_interval_ms, 0);
    event_added_ = event_id_ >= 0;
}

void update_checker::cleanup() {
    if (event_added_) remove_event(event_id_);
    event_added_ = false;
}

void update_checker::on_event(int32_t id) {
    // Ignores events that are not this checker's timer, including ones arriving after cleanup.
    if (!event_added_ || id != event_id_) return;
    if (configuration::get()->general.update_check == update_check_none) return;
    check();
}

update_check_result update_checker::check() {
    // Held for the whole check, downloads included, so a second caller blocks until the first
    // finishes.
    std::lock_guard<std::mutex> guard(check_lock_);
    update_check_result result;
    // Read once, so one setting holds for the whole check even if the configuration changes during
    // it.
    const int channel = configuration::get()->general.update_check;
    if (channel == update_check_none) {
        result.outcome = update_check_result::checks_off;
        return result;
    }
    LOG_INFO << "Checking for update version";

    http_query list(product_web_address() + "/releases.xml");
    list.set_max_body_size(max_release_list_size);
    list.set_timeouts(10000, 60000);
    list.set_cancel_check([this] { return signaled_or_stopping(); });
    // A failed or cancelled transfer and an unsuccessful answer are both reported as unreachable.
    if (!list.perform(false) || !list.succeeded()) {
        LOG_INFO << "The update site could not be reached (status " << list.status() << ")";
        result.outcome = update_check_result::unreachable;
        return result;
    }
    TiXmlDocument doc;
    // The depth cap limits what the outside document may nest; a document without a root counts as
    // unreadable too.
    if (!xml_parse_bytes(doc, list.body(), xml_outside_max_depth) || doc.RootElement() == nullptr) {
        LOG_INFO << "The update site did not answer with a release list";
        result.outcome = update_check_result::unreadable;
        return result;
    }

    for (const TiXmlElement* release = doc.RootElement()->FirstChildElement(); release != nullptr;
         release = release->NextSiblingElement()) {
        const char* type_attr = release->Attribute("type");
        const std::string type = type_attr ? type_attr : "";
        // Stable releases are considered on both channels, beta ones only on the beta channel; any
        // other or missing type is skipped.
        const bool considered = type == "stable" || (type == "beta" && channel == update_check_beta);
        // Returns at the first considered newer release, so a later and even newer one in the list
        // is not looked at.
        if (considered && download_if_newer(*release)) {
            result.outcome = update_check_result::newer_release;
            result.release = release_version(*release);
            result.channel = type;
            return result;
        }
    }
    LOG_INFO << "No newer version found";
    result.outcome = update_check_result::up_to_date;
    return result;
}

bool update_checker::download_if_newer(const TiXmlElement& release) {
    const char* type_attr = release.Attribute("type");
    const std::string type = type_attr ? type_attr : "";
    const int version[4] = {version_field(release, "major"), version_field(release, "minor"),
                            version_field(release, "patch"), version_field(release, "build")};
    int own[4];
    own_version(own);
    // Returns before any download, so older or equal releases cost no transfer.
    if (!is_newer(version, own)) return false;
    LOG_INFO << "Found an update on " << type << " channel (" << release_version(release) << ")";

    const char* digest_attr = release.Attribute("sha256");
    const std::string expected = str_utils::to_lower(digest_attr ? digest_attr : "");
    if (!is_sha256_text(expected)) {
        LOG_INFO << "The release list gives no SHA-256 digest for this release: its installer is not downloaded";
        // True even without a download: the release is still newer, so check reports
        // newer_release.
        return true;
    }
    const std::string remote = product_web_address() + "/" + (type == "beta" ? "beta/" : "") + installer_name;
    http_query download(remote);
    download.set_max_body_size(max_installer_size);
    download.set_cancel_check([this] { return signaled_or_stopping(); });
    // Only status 200 with a non-empty body is taken as an installer.
    if (!download.perform(false) || download.status() != 200 || download.body().empty()) {
        LOG_WARN << "The installer " << http_query::loggable_url(download.get_url()) << " cannot be downloaded (status "
                 << download.status() << ")";
        return true;
    }
    if (sha256_hex(download.body()) != expected) {
        LOG_WARN << "The downloaded installer does not have the digest the release list gives: discarded";
        return true;
    }
    const std::string folder = configuration::instance().app_data_folder();
    const std::string temporary = folder + temporary_name;
    const std::string local = folder + installer_name;
    // The bytes go to the temporary name first; a partial file is removed on failure.
    if (!create_folder(folder) || !write_binary_file(temporary, download.body().data(), download.body().size())) {
        LOG_WARN << "The installer cannot be written to " << temporary;
        ::unlink(temporary.c_str());
        return true;
    }
    // The rename puts the new installer in place in one step, so the old file or the new one is
    // present, never a half-written one.
    if (::rename(temporary.c_str(), local.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return true;
    }
    LOG_INFO << "The installer of version " << version[0] << "." << version[1] << "." << version[2] << "." << version[3]
             << " is in " << local;
    // Still true on every path after the version test; the return value tells only that the
    // release is newer.
    return true;
}
