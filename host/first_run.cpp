#include "host/first_run.h"

#include <iostream>

#include "library/media_database.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "server/server_operations.h"

void first_run(bool silent) {
    configuration& config = configuration::instance();
    config.load(false);
    config.complete_defaults();
    {
        media_database db;
        db.open(config.values()->general.database_filename, true, false);
        create_default_shares(db);
    }
    for (const char* step : {"ffdshow whitelist", "VirtualDubMod settings"}) {
        LOG_INFO << "First run: " << step << " not applicable on Linux";
        if (!silent) std::cout << "First run: " << step << " not applicable on Linux\n";
    }
}
