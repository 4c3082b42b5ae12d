/*
 * Completes and saves the settings, creates the media database with its default shares, then
 * reports the steps that do not apply on Linux. A failed save stops the run before the database is
 * touched and is reported both to the log and to standard error.
 */
#include "host/first_run.h"

#include <cstring>
#include <iostream>
#include <string>

#include "library/media_database.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "server/server_operations.h"

bool first_run(bool silent) {
    configuration& config = configuration::instance();
    config.load(false);
    const config_saved saved = config.complete_defaults();
    if (!saved) {
        // An error of 0 means there was no file path to save into rather than a system failure, so
        // strerror is not used for it.
        const std::string line = "The settings could not be saved in " + config.config_file_path() + ": " +
                                 (saved.error != 0 ? std::strerror(saved.error) : "no file to save them to");
        LOG_FATAL << line;
        std::cerr << line << std::endl;
        return false;
    }
    {
        // Scoped so that the database is closed before the remaining steps run.
        media_database db;
        db.open(config.values()->general.database_filename, true, false);
        create_default_shares(db);
    }
    for (const char* step : {"ffdshow whitelist", "VirtualDubMod settings"}) {
        LOG_INFO << "First run: " << step << " not applicable on Linux";
        if (!silent) std::cout << "First run: " << step << " not applicable on Linux\n";
    }
    return true;
}
