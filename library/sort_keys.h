#pragma once
// Sort keys of titles: lower case, without a leading article of the
// configured list (navigation/mute_prefixes) and with accented Latin letters
// folded ("The Night" -> "night", "L'Amour" -> "amour", "Les Étoiles" ->
// "etoiles"). The collation UNPREFIXED of every database connection compares
// titles by these keys; the web API shows them as "title_abbr".
//
// The articles (mute_prefix_set) and the keys computed from them
// (unprefixed_title_cache) are process-wide. Every function may be called
// from any thread at any time: lookups share a reader lock, insertions and
// set_mute_prefixes take it exclusively, and a key computed from articles
// that were replaced meanwhile is never stored. The cache holds one entry
// per distinct title; past a quarter of a million entries it is emptied
// and fills again.
#include <string>
#include <string_view>

#include "utils/str_utils.h"

// Replaces the articles: each entry trimmed of spaces and lowered, empty ones
// dropped; empties the key cache.
void set_mute_prefixes(const string_list& prefixes);
// The current articles (lower case).
string_set mute_prefixes();
// The key computed now, without the cache: to_lower, unprefix with the
// articles, remove_accents (lowered).
std::string strip_mute_prefix(const std::string& title);
// The key of the cache for exactly these bytes, computed and stored on a miss.
std::string unprefixed_title(const std::string& title);
std::string unprefixed_title(std::string_view title);
// Compares the keys of two titles byte by byte as unsigned bytes (a key that
// is the beginning of the other sorts first): negative, 0 or positive.
int compare_unprefixed(std::string_view a, std::string_view b);
