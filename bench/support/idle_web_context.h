#pragma once
// What a web control server of the benchmarks is built with: nothing runs
// behind its routes (no UPnP server, no media provider), and its host does
// nothing.
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "server/server_context.h"
#include "web/host_control.h"
#include "web/web_context.h"

namespace kr_bench {

class idle_host : public host_control {
public:
    void request_stop() override {}
    bool restart_upnp_server() override { return false; }
    update_check_result check_for_update_now() override { return update_check_result(); }
    bool runs_as_service() const override { return false; }
};

struct idle_web_context {
    server_context servers;
    idle_host host;
    web_context context{servers, host, configuration::instance(), label_manager::table()};
};

}  // namespace kr_bench
