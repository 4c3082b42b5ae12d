// The server operation that runs an update check on request.
#include "host/server_context.h"
#include "host/server_operations.h"
#include "host/update_checker.h"

void check_for_update_now() {
    if (update_checker* updater = server_context::instance().updater) {
        updater->check();
        return;
    }
    update_checker once;  // never started: only its check runs, here
    once.check();
}
