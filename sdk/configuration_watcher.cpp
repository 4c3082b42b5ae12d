/*
 * Reacts on the watcher's thread to the two watched files. A change of the configuration file
 * reloads the settings and pushes the log file, log level, DIDL logging flag and language into the
 * running process. A change of the profiles file reloads the renderer profiles.
 */
#include "sdk/configuration_watcher.h"

#include "media_types/file_type.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/didl_logging.h"
#include "sdk/label_manager.h"

void configuration_watcher::execute() {
    pt::set_thread_name("configuration_watcher");  // cut to 15 bytes by the kernel
    filesystem_watcher::execute();
}

void configuration_watcher::on_file_changed(const std::string& path) {
    configuration& config = configuration::instance();
    if (path == config.config_file_path()) {
        // Taken before the reload, so that a load that kept the old settings can be told apart
        // from one that changed them.
        auto before = config.values();
        config.load(true);
        auto cfg = config.values();
        if (cfg == before) return;  // the file did not read: the settings were kept
        LOG_INFO << "Configuration file reloaded";

        logger& log = logger::instance();
        const std::string& log_path = cfg->general.logging_filename;
        // A new, non-empty file name reopens the log with the new level in one step. Otherwise
        // only a differing level is applied, and an empty name keeps the current file open.
        if (!log_path.empty() && log_path != log.path()) {
            log.close();
            log.open_with_banner(log_path, cfg->general.logging_level, true, std::string());
        } else if (cfg->general.logging_level != log.level()) {
            log.set_level(cfg->general.logging_level);
        }
        set_didl_logging(cfg->general.logging_didl);
        label_manager::load_language(cfg->general.locale);
    } else if (path == config.profiles_file_path()) {
        // A file that does not read keeps the profiles in use.
        if (load_profiles(path)) {
            LOG_INFO << "Profile file reloaded";
        } else {
            LOG_ERROR << "Profile file has been updated and is now invalid. Server in unknown state!";
        }
    }
}
