#pragma once
// The artist picture finder: asks the metadata proxy (the setting
// network/artist_search_address), which searches the Last.fm artist
// catalogue, for pictures of an artist, and spaces the searches of the whole
// process at least 500 ms apart so that neither the proxy nor the service
// behind it is flooded when many artist thumbnails are made in a row.
//
// The proxy answers JSON {"count": n, "results": ["<address>", ...]}, best
// first. Its answer is outside input: it must come with a 2xx status within
// the time-outs and the size cap, and only an http or https address is
// taken from it.
//
// What the process remembers between searches, so that a page that lists
// many artists neither searches again for those without a picture nor
// floods a service that is down:
//   - an artist whose search got an answer but no usable picture is not
//     searched again for a day (artist_search_memory_ms);
//   - a service that fails (no answer, or an error status) is logged once
//     per outage; while it is down no search goes out for a minute
//     (artist_service_retry_ms), then one search tries it again; the first
//     answer ends the outage (logged too). Searches skipped during an
//     outage are not held against their artists.
// All of it lives in memory only: a restart, or a change of the search's
// settings (network/artist_search_address, general/artist_thumbnail_type),
// forgets it.
//
// Every function may be called from any thread; none throws.
#include <cstdint>
#include <functional>
#include <string>

constexpr int64_t artist_search_memory_ms = int64_t(24) * 3600 * 1000;
constexpr int64_t artist_service_retry_ms = int64_t(60) * 1000;

// The proxy address + "?artist=" + the name (accents folded, URL-encoded) +
// "&exact=true" or "&exact=false".
std::string artist_search_url(const std::string& name, bool exact);

// The address of the artist's large picture ("/64s/" and "/avatar170s/" of
// the first result become "/770x0/"); "" when none was found or on failure.
// Asks the service whatever was remembered; keeps its up or down state.
std::string find_artist_image_url(const std::string& name);

// The search that thumbnails make: "" at once when the artist's search
// failed lately or the service is resting after a failure; else, once
// pace_artist_search lets it, find_artist_image_url, and an answer without
// a picture is remembered against the artist.
std::string search_artist_image_url(const std::string& name);
// Remembers that the artist has no usable picture (e.g. the found address
// could not be downloaded or decoded).
void remember_artist_without_picture(const std::string& name);

// Returns when a new search may start: at least 500 ms after the start of
// the previous search of the process (the first never waits). One
// process-wide lock is held from the test through the wait to the restart,
// so two threads never start searches closer than that.
void pace_artist_search();

// Tests: the clock of the pacing and of what is remembered, in
// milliseconds of a monotonic clock, and the wait (empty functions restore
// the steady clock and a real sleep); reset makes the next search the first
// again; forget drops every remembered artist and the outage.
void set_artist_search_clock(std::function<int64_t()> now_ms, std::function<void(int64_t)> sleep_ms);
void reset_artist_search_pacing();
void forget_artist_searches();
