#pragma once
// The server's settings: the configuration file, its values, the folders
// and file paths of the installation, and the name tables of the
// enumerations.
//
// Reading a value (any thread, no file access, no lock held afterwards):
//
//   auto cfg = configuration::get();            // immutable snapshot
//   int hour = cfg->general.scan_time;
//   const nav_tree* music = cfg->navigation.tree(2);
//
// Keep the snapshot (a std::shared_ptr<const config_values>) for as long as
// the values must stay consistent with each other (a whole request); ask
// again for fresh values. The snapshot is never changed: a load, an update
// or a reload publishes a new one.
//
// Changing values and saving them, in one step under the configuration
// lock, so that no change is lost to another change, a save or a reload by
// the configuration watcher:
//
//   configuration::instance().update([](config_values& v) {
//       v.general.full_scan_completed = false;
//   });                                         // false when the save failed
//
// A change is published only once the file holds it: the copy is saved
// first, and made the current values when the save succeeded. A change
// that cannot be saved (a full disk) changes nothing: the values in use,
// what the server serves from them (the device's name, the pages) and the
// file stay as they were, and the result says why (sdk/config_saved.h).
// So whoever follows the current values (a new snapshot, values()) follows
// saved changes only, at once, and the configuration watcher, which reads
// the file, reads what is in use.
//
// Never copy a snapshot, change the copy and publish it later: whatever
// changed meanwhile would be lost. The change function runs under the lock;
// it must not wait for another thread that uses the configuration.
//
// The file ("korvelandine.xml" in the data folder) has the root
// "configuration" and the sections general, network, security, navigation
// and player; config_values.h names every key. It is written as UTF-8
// (older files declared ISO-8859-1 still load), through a temporary file
// renamed over the old one, with mode 0600: it holds password digests.
//
// Folders (all with a trailing "/", except languages_folder):
//   application data  $KORVELANDINE_APPDATA/korvelandine/ when set, else
//                     /var/lib/korvelandine/ for the service
//                     (set_system_data_folders), else
//                     $XDG_DATA_HOME/korvelandine/
//   installation      the key store's "HKLM\SOFTWARE\Korvelandine" value
//                     "Installation Directory" when set, else the folder of
//                     the running program; in dev mode always the latter
//   data              installation folder in dev mode, else application data
//   languages         installation + "lang" ("../lang" in dev mode)
//
// Threads: every operation may be called from any thread. Loading, saving,
// first-run completion, web updates and update() hold one re-entrant lock
// from start to end; values() takes none.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <tinyxml.h>

#include "runtime/published.h"
#include "sdk/config_refusal.h"
#include "sdk/config_saved.h"
#include "sdk/config_values.h"
#include "sdk/update_sender.h"

class configuration {
public:
    // A configuration holding the defaults, a new random general.uuid and
    // no remembered file. The server uses the one of instance(); tests may
    // make their own.
    configuration();
    ~configuration();
    configuration(const configuration&) = delete;
    configuration& operator=(const configuration&) = delete;

    // The process-wide configuration (built on first use, never destroyed).
    static configuration& instance();
    // instance().values()
    static std::shared_ptr<const config_values> get();

    // The current values: an immutable snapshot, never null.
    std::shared_ptr<const config_values> values() const;
    // Changes values and saves, under the lock: `change` edits a copy of the
    // current values, the copy is saved, then published. The result is the
    // save's; when it failed nothing was published. Before any load there
    // is no file: the change is published and kept in memory alone (saved
    // false, applied true).
    config_saved update(const std::function<void(config_values&)>& change);
    // Publishes new values without saving them (under the lock): for tests
    // and benches, whose values need no file.
    void set_values(const config_values& values);
    // The configuration lock, for a caller that must read and change values
    // in several steps as one (the lock is re-entrant: update() and save()
    // may be called while holding it).
    std::recursive_mutex& lock() const { return lock_; }

    // Dev mode ("dev" on the command line; "prod" clears it): the data and
    // installation folders become the folder of the running program.
    bool dev() const;
    void set_dev(bool dev);

    // Folders and paths (see above).
    std::string app_data_folder() const;
    std::string install_folder() const;
    std::string data_folder() const;
    std::string config_file_path() const;    // data folder + "korvelandine.xml"
    std::string database_file_path() const;  // data folder + "korvelandine.db" (default database)
    std::string log_file_path() const;       // data folder + "korvelandine.log" (default log)
    std::string profiles_file_path() const;  // data folder + "profiles.xml"
    std::string status_file_path() const;    // application data folder + "status.xml"
    std::string playlists_folder() const;    // application data folder + "playlists/"
    std::string plugins_folder() const;      // installation folder + "plugins/"
    std::string icons_folder() const;        // installation + http_config_root + "/icons/"
    std::string languages_folder() const;    // without trailing "/"
    // The installation folder is read once and kept; this forgets it (after
    // the key store's value was changed).
    void forget_install_folder();
    // Tests and tools: use this folder as the installation folder ("" = the
    // rule above).
    void set_install_folder_override(const std::string& folder);

    // Reads the file into the values (every key missing from it takes its
    // default) and remembers the path as the target of later saves. With
    // `complete`, an empty friendly name becomes "Korvelandine" and empty
    // log and database paths their defaults. Creates the folders of the log
    // and the database and the playlists folder; fills empty access lists
    // with "subnet". An entry of an access list that the access rules
    // cannot read is kept as the file has it (it admits nobody) and named
    // in a warning.
    // A missing file, or one that cannot be read or parsed at the first
    // load, gives the defaults, written to the file at once (in use also
    // when that write fails: they are what the file gives); an existing
    // file that is unreadable is first kept as path + ".bad". Once a load
    // has succeeded, a later load (the configuration watcher's reload) of an
    // existing file that cannot be read or parsed keeps the current values,
    // logs a warning and writes nothing.
    // True when the defaults were used (the file was missing or broken).
    bool load_from(const std::string& path, bool complete);
    // load_from(config_file_path(), complete).
    bool load(bool complete);
    // Writes every value to the remembered path. False when nothing was
    // loaded yet (there is no path) or the file could not be written; the
    // file on disk is then unchanged.
    config_saved save();
    // Removes the temporary files that a save cut short by a crash left
    // beside the loaded file, beside the status file and in the playlists
    // folder (utils/file_utils.h, remove_replacement_leftovers: only names
    // with the saves' own mark, for those files' own names);
    // nothing without a loaded file. Only the process that holds the
    // instance lock calls it, at start, before anything of its own saves:
    // in any other (--first-run, a second start) a running server's save
    // may be under way.
    void remove_save_leftovers() const;
    // First-run completion: a friendly name "Korvelandine @ <host name>",
    // player.uid = general.uuid, "subnet" for empty access lists, default
    // trees for empty ones; then each plugin library (".so") in the plugins
    // folder is loaded once, its plugin created (no handler, id 0), asked
    // for first_run() and released; then the file is saved (the result).
    // The completed values are saved and published before the plugins run;
    // when that save fails, nothing is published and no plugin runs.
    config_saved complete_defaults();
    // Applies a document posted by the web interface (root "configuration",
    // the file's paths): each key present among those the web interface may
    // change is taken (a non-empty password is stored as its MD5 digest; an
    // empty one keeps the stored digest), access lists left empty become
    // "subnet", and the file is saved once. Not taken: general/uuid,
    // full_scan_completed, thumb_cache_max_age, the log path and "didl", the
    // database path, network/http_upnp_ports, http_config_root,
    // external_ip, player/volume and the trees. A locale that is not a plain
    // language id (label_manager::is_valid_locale) is refused and the locale
    // kept. The result is the save's.
    // Every text and list the web interface sets has a bound that fits its
    // use (the friendly name 63 characters, as UPnP asks; names and words
    // in characters, addresses, paths and ids in bytes; lists also a most
    // number of entries). When the document would change one beyond its
    // bound, nothing of it is applied, the result is false and *refused
    // (when given) says why (config_refusal: a sentence that names the
    // setting and its bound, "The setting general/friendly_name is longer
    // than 63 characters", and the same in parts). The same holds for
    //   - a number outside its range (general/scan_time: an hour, 0 to 23;
    //     "The setting general/scan_time takes a whole number from 0 to 23,
    //     not "99"");
    //   - an entry of network/http_config_ports that is no port (1 to
    //     65535) or range of them ("9000-9999");
    //   - an entry of the three lists of allowed addresses
    //     (security/upnp_allowed_ips, config_allowed_ips,
    //     browsing_allowed_ips) that the access rules cannot read: each
    //     must be "*", "localhost", "subnet" (any case) or four parts
    //     separated by dots, each "*" or a number from 0 to 255. Their
    //     entries are taken without the blanks around them, and blank ones
    //     are dropped ("10.0.0.1; ;subnet" is "10.0.0.1;subnet"; a list
    //     left empty is "subnet", as always);
    //   - a network/forced_local_ip that is neither a dotted IPv4 address
    //     nor a host name by its form (nothing is looked up; empty is none);
    //   - general/scan_time, network/http_config_ports or
    //     security/config_allowed_ips posted without a value (an empty or
    //     blank element): "The setting general/scan_time cannot be left
    //     empty" (reason value_needed); a missing element keeps the value;
    //   - an update after which a password area would ask for a password
    //     without a user name and a password stored for it
    //     (security/config_protected, or security/browsing_protected other
    //     than "never"), which would let nobody in: "The administration asks
    //     for a password: fill in a user name (security/config_username)
    //     and a password (security/config_password), or let it ask for
    //     none";
    //   - with a sender given, an update after which the administration
    //     would no longer admit the sender (update_sender: its address and
    //     the access rules' check of security/config_allowed_ips as the
    //     update leaves it): "The setting security/config_allowed_ips would
    //     leave out 10.0.0.7, the address this change comes from: ...".
    // A value equal to the stored one is no change: a stored value that
    // breaks a rule (a hand-edited file) posted back unchanged is taken.
    // An update that cannot be saved is not applied either (as update()):
    // the result's error says why, and *refused stays empty. A refused one
    // is neither saved nor applied, with error 0.
    config_saved apply_update(const TiXmlDocument& doc, config_refusal* refused = nullptr,
                              const update_sender* sender = nullptr);
    config_saved apply_update(const TiXmlElement* root, config_refusal* refused = nullptr,
                              const update_sender* sender = nullptr);
    // What apply_update would refuse in the document (empty for nothing),
    // without applying it or writing a log line.
    config_refusal update_refusal(const TiXmlElement* root, const update_sender* sender = nullptr) const;
    // Each empty access list (upnp, config, browsing) becomes "subnet"; when
    // one was filled the file is saved. True when at least one was filled
    // and is in use (a list that cannot be saved stays empty).
    bool fill_default_ip_lists();
    // Names in the log, as a load does, each entry of the lists of allowed
    // addresses that the access rules cannot read (the server repeats it
    // once its own log is open: the load's lines go to the start log).
    void warn_of_unread_addresses() const;

    // general.moviedb_lang, except that "locale" (any case) stands for
    // general.locale with "_" turned into "-" ("en_US" gives "en-US").
    std::string moviedb_language() const;
    // The path of the last load ("" before any).
    std::string file_path() const;
    // The current values as the file holds them (a new document). For a
    // client (GET of the configuration by the web interface), pass false:
    // the two password digests are then left empty, so they never leave
    // the server (a posted empty password keeps the stored one).
    void to_document(TiXmlDocument& doc, bool with_password_digests) const;

    // The names of the enumerations. *_name gives "" for a value outside the
    // table; *_from_name lowers the text and gives the table's fallback for
    // a name outside it (log_level_from_name: the fallback passed).
    static std::string log_level_name(int value);  // debug verbose info warn error fatal
    static int log_level_from_name(const std::string& name, int fallback);
    static std::string update_check_name(int value);                      // none stable beta
    static int update_check_from_name(const std::string& name);           // fallback stable
    static std::string save_lyrics_mode_name(int value);                  // no confirm yes
    static int save_lyrics_mode_from_name(const std::string& name);       // fallback no
    static std::string save_lyrics_type_name(int value);                  // tags txt lrc
    static int save_lyrics_type_from_name(const std::string& name);       // fallback tags
    static std::string artist_thumbnail_type_name(int value);             // montage download
    static int artist_thumbnail_type_from_name(const std::string& name);  // fallback download
    static std::string browsing_protected_name(int value);                // never outside always
    static int browsing_protected_from_name(const std::string& name);     // fallback never
    static std::string sort_artist_albums_name(int value);                // alpha chrono
    static int sort_artist_albums_from_name(const std::string& name);     // fallback chrono

    // A new random id, 8-4-4-4-12 lower-case hex digits (RFC 4122 version 4,
    // from the kernel's random source).
    static std::string new_uuid();

private:
    void publish(std::shared_ptr<const config_values> values);
    // Writes the values to the remembered path (under the lock).
    config_saved write_file(const config_values& values);
    // Saves the values, then publishes them when the file holds them.
    config_saved save_and_publish(config_values values);
    config_values read_document(const TiXmlElement* root, const config_values& current) const;
    void write_document(const config_values& v, TiXmlDocument& doc, bool with_password_digests) const;
    static bool fill_ip_lists(config_values& v);
    void run_plugin_first_run_pass();

    mutable std::recursive_mutex lock_;
    pt::published<config_values> values_;
    std::string path_;     // remembered file; under lock_
    bool loaded_ = false;  // a load has read a file; under lock_
    std::atomic<bool> dev_{false};
    mutable std::mutex folder_lock_;
    mutable std::string install_folder_;  // cached; under folder_lock_
    std::string install_override_;        // under folder_lock_
};
