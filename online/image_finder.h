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
// Every function may be called from any thread; none throws.
#include <cstdint>
#include <functional>
#include <string>

// The proxy address + "?artist=" + the name (accents folded, URL-encoded) +
// "&exact=true" or "&exact=false".
std::string artist_search_url(const std::string& name, bool exact);

// The address of the artist's large picture ("/64s/" and "/avatar170s/" of
// the first result become "/770x0/"); "" when none was found or on failure.
std::string find_artist_image_url(const std::string& name);

// Returns when a new search may start: at least 500 ms after the start of
// the previous search of the process (the first never waits). One
// process-wide lock is held from the test through the wait to the restart,
// so two threads never start searches closer than that.
void pace_artist_search();

// Tests: the clock of the pacing, in milliseconds of a monotonic clock, and
// the wait (empty functions restore the steady clock and a real sleep);
// reset makes the next search the first again.
void set_artist_search_clock(std::function<int64_t()> now_ms, std::function<void(int64_t)> sleep_ms);
void reset_artist_search_pacing();
