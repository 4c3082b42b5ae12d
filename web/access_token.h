#pragma once
// access_token: one issued access token (web/access_tokens.h): for one hour
// from `created`, a request for `object_id` that carries `token` and comes
// from `client` needs no password.
#include <cstdint>
#include <string>

#include "http/client_address.h"

struct access_token {
    std::string object_id;  // as the request for the token named it
    std::string token;      // 36 characters, lower-case 8-4-4-4-12 hex
    int64_t created = 0;    // seconds since 1970 UTC
    client_address client;
};
