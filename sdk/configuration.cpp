/*
 * Keeps the current settings as one published config_values snapshot and builds each change on a
 * private copy. update() copies the snapshot under lock_, lets the caller change the copy, then
 * hands it to save_and_publish. set_values() publishes without saving. Name tables translate the
 * enumeration settings to and from their names in the file, and new_uuid() makes the device id
 * that the first snapshot starts with.
 */
#include "sdk/configuration.h"

#include <cstdint>
#include <cstdio>

#include "platform/secure_random.h"
#include "utils/str_utils.h"

namespace {

// Name tables, indexed by value.
const char* const log_level_names[] = {"debug", "verbose", "info", "warn", "error", "fatal"};
// Each table is indexed by the enumeration value, so its order must match the constants in
// config_values.h: update_check_beta is 2, and index 2 here is "beta".
const char* const update_check_names[] = {"none", "stable", "beta"};
const char* const save_lyrics_mode_names[] = {"no", "confirm", "yes"};
const char* const save_lyrics_type_names[] = {"tags", "txt", "lrc"};
const char* const artist_thumbnail_type_names[] = {"montage", "download"};
const char* const browsing_protected_names[] = {"never", "outside", "always"};
const char* const sort_artist_albums_names[] = {"alpha", "chrono"};

template <std::size_t N>
std::string name_of(const char* const (&table)[N], int value) {
    // A value outside the table gives "": for update_check, -1 or 3 both name nothing.
    return value >= 0 && static_cast<std::size_t>(value) < N ? table[value] : "";
}

template <std::size_t N>
int value_of(const char* const (&table)[N], const std::string& name, int fallback) {
    // The tables are lower-case and the name is lowered first, so "Beta" gives 2; an unknown name
    // returns the fallback, which is each field's default in config_values (stable, no, tags,
    // download, never, chrono).
    std::string lower = str_utils::to_lower(name);
    for (std::size_t i = 0; i < N; ++i) {
        if (lower == table[i]) return static_cast<int>(i);
    }
    return fallback;
}

}  // namespace

namespace {

// A configuration that never loads a file still has a device id, because the first snapshot gets a
// fresh uuid.
std::shared_ptr<const config_values> first_values() {
    auto v = std::make_shared<config_values>();
    v->general.uuid = configuration::new_uuid();
    return v;
}

}  // namespace

configuration::configuration() : values_(first_values()) {}

configuration::~configuration() = default;

configuration& configuration::instance() {
    // Built on first use, so that code running before main (or during static
    // initialisation of another unit) finds it ready; never destroyed, so
    // threads still running at exit can read it.
    static configuration* the = new configuration();
    return *the;
}

std::shared_ptr<const config_values> configuration::get() { return instance().values(); }

std::shared_ptr<const config_values> configuration::values() const { return values_.get(); }

void configuration::publish(std::shared_ptr<const config_values> values) { values_.set(std::move(values)); }

// The lock is held from the copy to the publish, so two updates cannot both start from the same
// snapshot and lose one change. Readers never see a half-changed set. Being recursive, the lock
// lets the change callback call file_path() on this thread.
config_saved configuration::update(const std::function<void(config_values&)>& change) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    config_values copy = *values();
    change(copy);
    return save_and_publish(std::move(copy));
}

// Publishes the values as given: nothing is saved and no config_saved is returned.
void configuration::set_values(const config_values& values) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    publish(std::make_shared<const config_values>(values));
}

bool configuration::dev() const { return dev_.load(); }

void configuration::set_dev(bool dev) {
    dev_.store(dev);
    forget_install_folder();
}

// Both fields come from one snapshot. With moviedb_lang "Locale" (any case) and locale "en_US" the
// result is "en-US"; any other value is returned as stored.
std::string configuration::moviedb_language() const {
    auto v = values();
    if (str_utils::iequals(v->general.moviedb_lang, "locale")) {
        return str_utils::replace_all(v->general.locale, "_", "-");
    }
    return v->general.moviedb_lang;
}

std::string configuration::file_path() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return path_;
}

std::string configuration::log_level_name(int value) { return name_of(log_level_names, value); }
int configuration::log_level_from_name(const std::string& name, int fallback) {
    return value_of(log_level_names, name, fallback);
}
std::string configuration::update_check_name(int value) { return name_of(update_check_names, value); }
int configuration::update_check_from_name(const std::string& name) {
    return value_of(update_check_names, name, update_check_stable);
}
std::string configuration::save_lyrics_mode_name(int value) { return name_of(save_lyrics_mode_names, value); }
int configuration::save_lyrics_mode_from_name(const std::string& name) {
    return value_of(save_lyrics_mode_names, name, save_lyrics_no);
}
std::string configuration::save_lyrics_type_name(int value) { return name_of(save_lyrics_type_names, value); }
int configuration::save_lyrics_type_from_name(const std::string& name) {
    return value_of(save_lyrics_type_names, name, save_lyrics_tags);
}
std::string configuration::artist_thumbnail_type_name(int value) { return name_of(artist_thumbnail_type_names, value); }
int configuration::artist_thumbnail_type_from_name(const std::string& name) {
    return value_of(artist_thumbnail_type_names, name, artist_thumbnail_download);
}
std::string configuration::browsing_protected_name(int value) { return name_of(browsing_protected_names, value); }
int configuration::browsing_protected_from_name(const std::string& name) {
    return value_of(browsing_protected_names, name, browsing_protected_never);
}
std::string configuration::sort_artist_albums_name(int value) { return name_of(sort_artist_albums_names, value); }
int configuration::sort_artist_albums_from_name(const std::string& name) {
    return value_of(sort_artist_albums_names, name, sort_artist_albums_chrono);
}

std::string configuration::new_uuid() {
    // The device's unique name on the network: from the kernel's random
    // source, so that two servers never share one.
    uint8_t b[16];
    platform::secure_random_bytes(b, sizeof(b));
    // Example: b[6] = 0xa7 becomes 0x47 and b[8] = 0xd3 becomes 0x93, so the third group starts
    // with 4 and the fourth with 8, 9, a or b.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}
