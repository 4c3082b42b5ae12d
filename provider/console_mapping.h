#pragma once
// Game consoles and renderers that do not browse the server's own ids.
//
// The profile "xbox" (exact case) asks for fixed container ids and sends
// Search requests with class and artist criteria; resolve_object_path turns
// them into navigation paths, and may hand the navigation a tree of its own
// for that one call:
//
//   id      lists                               path          tree for the call
//   "1"     the Search criteria (below)         see below     see below
//   "4"     every song, by title                M2 *          [folder] (placeholder)
//   "5"     genres                              M2 M0         [genre]
//   "6"     artists, then their albums          M2 M0         [artist, album]
//   "7"     albums                              M2 M0         [album]
//   "15"    the video root                      M3            configured video tree
//   "16"    the photo root                      M1            configured photo tree
//   "F"     the playlist files                  M2 M0         [playlist]
//
// The elements after the first follow the mapped path, so the ids the
// navigation writes below a console id ("5$C1042") come back mapped. Any
// other number ("0", "2", "8" ...) and any id that does not start with a
// bare number or "F" is taken as it stands.
//
// Show all: a Search whose criteria ask for every audio item
// (upnp:class derivedfrom object.item.audioItem) or every photo
// (upnp:class = object.item.imageItem.photo), on an id with no more elements
// (Z elements not counted) than the first node of the call's tree has level
// entries (photos: or whose first node is a folder), lists every item below
// it ("*" appended): all tracks of an artist, by title.
//
// Search criteria on "1": clauses joined by ") and (" (any case), each
// "property = value" or "property derivedfrom value" (surrounding
// parentheses, spaces and double quotes removed). A class clause naming a
// music artist, album, track or audio item starts the path M2 M0 with the
// tree [artist, album]; an artist clause appends that artist's container
// (C-1 when the library has none). Malformed or unknown clauses are logged
// as warnings; what was understood still counts.
//
// Other profiles: a profile's own photo, music and video root ids
// (profiles.xml) are replaced by M1, M2 and M3 (replace_id_prefix: the id
// itself, or the id followed by "$"; the first match wins).
//
// Ids come from clients: they are parsed strictly, the artist name reaches
// the database only as a bound parameter, and any failure gives no path
// (the caller lists nothing), never an exception.
#include <string>

#include "media_types/client_profile.h"
#include "sdk/nav_tree.h"
#include "sdk/object_id_path.h"

class media_database;

// The path to browse for a client's id and criteria (empty criteria for
// Browse), and in `mapping` the tree that replaces the configured one for
// this call (left empty when the configured trees apply). False (nothing to
// list) when the id cannot be read. `db` serves the artist lookups of the
// console's Search; null finds no artist.
bool resolve_object_path(const std::string& profile, object_id_path& out, media_database* db,
                         const std::string& object_id, const std::string& criteria, nav_tree& mapping);

// The console's ids and criteria (see above); an empty path when the id is
// not one of the console's own.
object_id_path map_xbox_object_id(media_database* db, const std::string& object_id, const std::string& criteria,
                                  nav_tree& mapping);
object_id_path map_xbox_criteria(media_database* db, const std::string& criteria, nav_tree& mapping);
