#pragma once
// The online movie database client (REST API version 3): finds the id of a
// film or a television episode from a cleaned-up title, builds the address
// of its poster, and keeps the compact text form of such an id.
//
// Text form of an id: "m" + id for a film; "t" + id for a show, then
// "s" + season when above 0 and "e" + episode when above 0 (m603, t1399,
// t1399s2, t1399s2e5). A bare number reads as a film.
//
// Outside input never shapes a request beyond its values:
//   - ids are decimal digits only: moviedb_encode_id refuses anything else
//     (""), moviedb_decode_id leaves the id empty, and no request is made
//     for an empty id (an id such as "603/../x" or "603?x=" never reaches
//     a URL);
//   - the language must be a language tag (letters, digits and "-", at most
//     35 characters, "" allowed); another value makes no request;
//   - the search title is URL-encoded.
// The API key (moviedb_api_key, sdk/server_constants.h) travels in the query
// string, which the HTTP client never writes to the log. Without a key no
// request is made. Every request has connect and total time-outs and a cap
// on the answer's size, and counts only with a 2xx status.
//
// The service's address is the setting network/moviedb_address (scheme and
// host); each request replaces its path with "/3/...". Tests point it at a
// fake service.
//
// The image base address (images.secure_base_url of the service's
// configuration) is fetched on the first poster request and kept for the
// process; a failed fetch is tried again by the next request.
//
// Every function may be called from any thread; none throws. Failures give
// "" (or false).
#include <string>

#include <json/value.h>

#include "online/moviedb_media_id.h"

// The encoded id of the first search result with an id, "" when nothing was
// found. A "tv" result carries the season and episode given (-1: none);
// every other kind of result is a film.
std::string moviedb_search_id(const std::string& title, int season, int episode, const std::string& language);

// The poster address of an encoded id: a season's own poster for a show
// with a season that has one, else the object's poster; "" on any failure.
std::string moviedb_cover_url(const std::string& encoded_id, const std::string& language);

// GET of the path and query ("/3/...") on the service; true when a 2xx
// answer was received and parsed as JSON into `out`.
bool moviedb_get_json(const std::string& path, Json::Value& out);

// True when the image base address is known (fetched now or before).
bool moviedb_load_configuration();
// The image base address, "" until known.
std::string moviedb_image_base_url();
// Forgets the image base address (tests).
void moviedb_reset_configuration();

// See the text form above. The media type "tv" (exact) makes a show; the id
// must be decimal digits, else "".
std::string moviedb_encode_id(const std::string& media_type, const std::string& id, int season, int episode);
moviedb_media_id moviedb_decode_id(const std::string& text);
// "movie/<id>", "tv/<id>", or "tv/<id>/season/<n>" for a season of 1 or
// more; "" for an id that is not decimal digits.
std::string moviedb_api_path(const moviedb_media_id& ref);

// Decimal digits only, at least one.
bool moviedb_valid_id(const std::string& id);
// A language tag: letters, digits and "-" only, at most 35 characters; ""
// counts as valid (the service's default language).
bool moviedb_valid_language(const std::string& language);
// The service's address (the setting, without a trailing "/"); "" when the
// setting is not an http or https address.
std::string moviedb_service_address();
