/*
 * Builds an empty context; destroying one first stops and waits for any running video rescan.
 */
#include "server/server_context.h"

#include "crawler/media_scanner.h"
#include "server/server_operations.h"
#include "upnp/upnp_server.h"

server_context::server_context() = default;

server_context::~server_context() { stop_video_rescan(*this); }
