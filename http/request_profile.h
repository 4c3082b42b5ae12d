#pragma once
// The renderer profile of an HTTP request, from its headers.

#include <string>

#include "http/http_message.h"
#include "media_types/file_type.h"

inline std::string find_client_profile(const http_message& request) { return find_client_profile(request.headers); }
