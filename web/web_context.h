#pragma once
// web_context: everything the handlers of the web control server use,
// handed to each of them at construction (http_korvelandine_server gives
// its handlers, its access policy and its audio player the one it is
// built with). No handler looks anything up process-wide, so a test builds
// the server around parts of its own.
//
//   server            the running servers below the web (the UPnP server,
//                     the media provider); the server operations
//                     (server/server_operations.h) take it
//   host              what only the program itself can do
//                     (web/host_control.h)
//   config            the settings: snapshots (config.values()), changes
//                     (config.update()), the file's document
//   labels            the interface's texts and the language files
//   tokens            the access tokens this server issued
//                     (web/access_tokens.h); they run on `clock`
//   router            the home router's port mapping (web/igd_client.h)
//   external_address  the server's address on the internet ("" when
//                     unknown; empty function: unknown)
//   clock             now: the status's uptime, the tokens' lifetime
//   archive_wait      how long a ZIP request waits for its turn
//                     (web/handler_contents.h)
// Database connections: open_library, on the configuration's database
// file.
//
// The creator keeps the context alive as long as the server; the members
// it may change (router, external_address, clock, archive_wait) it changes
// before the server starts or between requests.
#include <chrono>
#include <functional>
#include <string>

#include "runtime/utc_clock.h"
#include "web/access_tokens.h"
#include "web/igd_client.h"

class configuration;
class host_control;
class label_table;
class media_database;
class server_context;

class web_context {
public:
    static constexpr std::chrono::milliseconds default_archive_wait{30000};

    web_context(server_context& server, host_control& host, configuration& config, label_table& labels);
    web_context(const web_context&) = delete;
    web_context& operator=(const web_context&) = delete;

    server_context& server;
    host_control& host;
    configuration& config;
    label_table& labels;
    utc_clock clock = system_utc_clock();
    access_tokens tokens;
    igd_client router;
    std::function<std::string()> external_address;
    std::chrono::milliseconds archive_wait = default_archive_wait;

    // A connection of its own on the configuration's database file, without
    // the schema check; false when it cannot be opened.
    bool open_library(media_database& db) const;
    // The server's address on the internet; "" when unknown.
    std::string external_ip() const { return external_address ? external_address() : std::string(); }
    // Seconds since 1970 by `clock`.
    int64_t now_seconds() const { return static_cast<int64_t>(datetime_to_time_t(clock())); }
};
