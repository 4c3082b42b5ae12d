#pragma once
// Downloads a picture whose address came from an online service's answer
// (a film poster, an artist picture). Such an address is outside input, so:
//   - only http and https addresses are fetched, and redirects may lead only
//     to http or https (the HTTP client's rule); certificates are verified;
//   - the transfer is time-limited (connect and total time-outs);
//   - the answer must have a 2xx status and at most max_picture_download
//     bytes; a larger one is a failure, never cut short.
// A picture whose address a client gave is fetched with
// target_scope::outside unless the client is on this computer
// (http/outbound_target.h). Decoding the bytes is the caller's (the imaging
// library's size limits apply there). Any thread; never throws.
#include <cstdint>
#include <string>

#include "http/outbound_target.h"

constexpr int64_t max_picture_download = int64_t(10) << 20;  // 10 MiB

// The body of a successful download into `bytes`; false (bytes empty) for a
// refused address or any failure.
bool download_picture(const std::string& url, std::string& bytes, target_scope scope = target_scope::any);
