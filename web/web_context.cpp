/*
 * Binds the context to its parts and opens library connections through the server operations.
 */
#include "web/web_context.h"

#include "server/server_operations.h"

// The lambda calls the clock member on every use, so a clock assigned later also drives the
// tokens.
web_context::web_context(server_context& server_, host_control& host_, configuration& config_, label_table& labels_)
    : server(server_), host(host_), config(config_), labels(labels_), tokens([this] { return clock(); }) {}

// The :: prefix calls the global open_library rather than this member.
bool web_context::open_library(media_database& db) const { return ::open_library(db, config); }
