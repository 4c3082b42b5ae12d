#pragma once
// The SQL side of the navigation: one query per browse level of a
// configured navigation node, the expressions of the levels, the CONTAINER
// rows that give every listed value a stable id, and the order of folder
// listings.
//
// Object ids below a media root read [media root, node, level elements...]:
// the element at position i + 2 names the value chosen at browse level i
// (C<row> a CONTAINER row, S1/S2/S3 the unknown artist/album/genre,
// "*" every item below). A node's browse levels are its level entries, a
// grouped entry giving two (first the group keys, upper-cased leading
// characters, then the values).
//
// Safety: the SQL is composed only of fixed column names
// (library/media_columns.h), decimal numbers and texts quoted by
// sql_quote; no configuration text (labels) ever reaches it.
//
// Level expressions (navigation_column):
//   playlist MEDIA.TITLE, compilation and album MEDIA.ALBUM, artist
//   MEDIA.ARTIST (MEDIA.PERFORMER without use_album_artist), genre
//   MEDIA.GENRE, decade the first year of the date's decade ("1970"; ""
//   without a date), year substr(MEDIA.DATE,1,4), month substr(MEDIA.DATE,6,2).
//   Order mode lowers the texts (compilation to genre) and sorts
//   compilation, artist and album by the UNPREFIXED collation (titles
//   without their leading article). Grouping levels take
//   upper(substr(expr,1,N)): SQLite counts characters from 1 (a start of 0
//   would give one character too few). With the album flag (no artist level
//   above an album level) the album's select also returns its artist, or
//   "[compilation]" for compilations, so that same-named albums of
//   different artists are different containers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "provider/listing_cache.h"
#include "sdk/container.h"
#include "sdk/media_item.h"
#include "sdk/nav_level.h"
#include "sdk/object_id_path.h"

class media_database;
struct config_values;

// The navigation settings, read once per call.
struct navigation_settings {
    bool use_album_artist = true;
    bool show_compilations = true;
    bool collapse_one_node_trees = true;
    int sort_artist_albums = 1;  // 0 alpha, 1 chrono

    static navigation_settings from(const config_values& values);
};

enum navigation_column_mode : int { navigation_select = 0, navigation_filter = 1, navigation_order = 2 };

// The id text as its children's prefix: without surrounding spaces and
// trailing separators.
std::string child_id_prefix(const std::string& object_id);

// The media kind bit of a media root number: 1 photo -> 1, 2 music -> 2,
// 3 video -> 4; 0 for anything else.
int media_kind_bit(int64_t media_root_number);

// Titles of the navigation's own containers: a node's label ("{x}" is the
// language label x, any other text is shown as it is; an empty or blank
// label is the node's own name, the label "node_<kind>" of its first level,
// e.g. "node_artist"), the media roots 1 to 3 ("media_photo",
// "media_music", "media_video") and "*" below them ("all_photo_items",
// ...; "" for other numbers).
std::string node_title(const nav_level& node);
std::string media_root_title(int64_t media_root_number);
std::string all_items_title(int64_t media_root_number);

// Whether browse level `level` is the group-key level of a grouped entry.
// Throws std::out_of_range as nav_level::level_at.
bool is_grouping_level(const nav_level& node, int level);

// The SQL expression of a browse level (see above); "" for a folder level
// or an unknown kind. Throws std::out_of_range for a level beyond the node.
std::string navigation_column(const nav_level& node, int level, int mode, bool album_flag, bool use_album_artist);

// One level's query and how to read its rows.
struct navigation_query {
    std::string sql;
    // The query without its select list: " from ... where ... order by ...".
    // Item levels are also read light through it (navigation_light_select).
    std::string body;
    bool items = false;          // rows are whole MEDIA rows (select MEDIA.*)
    int32_t child_type = 0;      // object type of the children
    int32_t level_kind = 0;      // containers: kind of the browse level listed
    bool two_columns = false;    // containers: the rows carry the parent text in column 1
    bool chronological = false;  // containers: a name already listed is skipped
    std::string default_parent;  // containers: parent text when the rows carry none
    // An element names no CONTAINER row of its level: the id is stale or
    // made up, and lists nothing (the query would match the empty value).
    bool inconsistent = false;
};

// The select list of an item level read light, in the column order of
// media_database::read_child_entries (ID, TYPE, FILENAME, codecs).
extern const char* const navigation_light_select;

// The query that lists the children of `path` under a navigation node
// (path[0] the media root 1..3, path[1] the node, depth = size - 2 <= the
// node's level count). Element containers are read from `db` to filter by
// their names; a missing one, or one of another type, logs "Inconsistent
// navigation data passed" and filters by the empty name. Throws
// std::out_of_range for a node without the levels the path needs.
navigation_query build_navigation_query(media_database& db, const object_id_path& path, const nav_level& node,
                                        const navigation_settings& settings);

// One value of a container level: its name and the parent text of its
// CONTAINER row.
using level_value = std::pair<std::string, std::string>;
using level_values = std::vector<level_value>;

// The values a container level's query lists, in its order (with
// chronological albums, a name already listed is skipped). Throws
// CppSQLite3Exception.
level_values read_level_values(media_database& db, const navigation_query& q);

// What became of the named values of a listing: how many have their
// CONTAINER rows, and how many were left out because another program held
// the database's write lock when their rows were to be made.
struct container_counts {
    std::size_t stored = 0;
    std::size_t left_out = 0;
};
// The stored CONTAINER rows of the values [from, to) (name, parent) of one
// type: rows[i] for from[i], id -1 for an empty name or a value without a
// row. Reads only (it may run inside a read transaction). Adds the rows
// found to `counts`.
std::vector<container> find_stored_containers(media_database& db, int32_t type, level_values::const_iterator from,
                                              level_values::const_iterator to, container_counts& counts);
// Makes the rows that `rows` (as find_stored_containers left it) lacks for
// the named values from[0, rows.size()), all of them in one transaction
// that gives way to another program's write lock at once
// (library/dispensable_write.h): while such a lock stands, nothing is made
// and the values without a row are counted as left out (each listing then
// leaves them out; the next listing after the lock makes them). A wait for
// this process's own write lock is waited out. A row made in a transaction
// that is not committed keeps id -1. Adds to `counts`. Throws
// CppSQLite3Exception for failures other than that lock. Called outside
// any transaction of the connection.
void make_missing_containers(media_database& db, int32_t type, level_values::const_iterator from,
                             std::vector<container>& rows, container_counts& counts);
// Both: the rows of the values, made when missing.
std::vector<container> find_or_create_containers(media_database& db, int32_t type, level_values::const_iterator from,
                                                 level_values::const_iterator to, container_counts& counts);
// Answers a listing whose named entries were all left out for another
// program's write lock (find_or_create_containers: none stored, some left
// out) as a listing of a locked library: the refusal is recorded for the
// thread (library/lock_refusal_watch.h), so that the request is refused as
// while the library cannot be read instead of showing an empty folder or
// one that holds only the unknown artist, album or genre.
void refuse_when_nothing_stored(const container_counts& counts);

// The window [start, start + count) (count 0: to the end) of the children
// of a container level, appended to `out`, and in `total` how many the
// level lists. A child is the unknown container of the level's kind for the
// empty value (S1, S2, S3, or S-1, titled as
// media_provider::unknown_container_title), else the CONTAINER row of the
// child type, name and parent (C<id>, titled with the row's name, its
// VERSION as version). The children's ids are their own elements; parent
// ids stay empty.
//
// The level is listed whole: its values, read by the level's query, each
// with its row, the rows of every value listed for the first time made
// together (make_missing_containers). A value whose row cannot be made
// while another program holds the write lock is left out, of the window
// and of the total alike, so that every page of a walk during the hold is
// a page of one list, the level without those values; a level with no
// named value stored is refused (refuse_when_nothing_stored).
//
// A listing whose every value has its row is kept in `listings` (the row
// ids in order, 0 for the empty value) under the level's query, the title
// articles its order was sorted by (library/sort_keys.h) and the library
// state its read transaction saw: the next pages of any client read only
// the rows of their window, by id. What else the listing depends on is
// checked there: a window row that is gone or no longer of the level's
// type (another program changed the CONTAINER table) has the level read
// anew; titles and versions are the rows' own at every page. A listing
// with values left out is never kept: every page during a hold reads the
// level and tries to make their rows.
void level_page(media_database& db, listing_cache& listings, const navigation_query& q, int64_t start, int64_t count,
                std::vector<media_item>& out, int64_t& total);

// The first CONTAINER row of exactly that type, name and parent (an empty
// parent matches only an empty or NULL PARENT, so the album "Best of" under
// an artist is not mistaken for the compilation of that name); false when
// there is none (always for an empty name).
bool find_container_exact(media_database& db, int32_t type, const std::string& name, const std::string& parent,
                          container& out);
// The CONTAINER row of that type, name and parent, inserted when missing.
// False when it can be neither found nor made.
bool find_or_create_container(media_database& db, int32_t type, const std::string& name, const std::string& parent,
                              container& out);

// The order of folder listings: containers before items, then by title as
// the UNPREFIXED collation sorts (without leading article, case folded),
// then by the title's bytes.
bool child_order(const media_item& a, const media_item& b);
