#pragma once
// The user's playlists as files: one M3U file per playlist, named after it,
// in the playlists folder of the application data folder
// (configuration::playlists_folder). The navigation's playlist levels and
// the web interface's playlist routes reach the files only through these
// functions. Every failure is a false result or an empty list; nothing is
// logged here but the files the list leaves out.
//
// Names come from requests (URL-decoded), from the files already in the
// folder and from the CONTAINER rows the navigation made for them. Only a
// name that playlist::is_valid_name accepts (no "/" or "\", no "..", no
// control character, not empty, well-formed UTF-8, short enough for its
// file name) names a playlist: the file is then always a direct child of
// the playlists folder. Any other name gives "" as path and false from
// every operation, and a file of such a name is not listed.
//
// Renaming moves the file itself (one atomic rename that never replaces an
// existing file): the playlist is never rewritten, never lost, and another
// playlist of the new name is never overwritten.
#include <string>

#include "sdk/playlist.h"
#include "utils/str_utils.h"

// The file of a playlist: playlists folder + name + ".m3u"; "" for a name
// that is not a plain file name.
std::string playlist_file_path(const std::string& name);
// The names of the playlists: the stem of every regular file of the folder
// whose extension is exactly ".m3u" and whose stem is a valid name, sorted
// by plain byte order (upper case before lower case); the other files are
// named in one log line. A missing folder gives an empty list.
string_list list_playlists();
// Reads the playlist of that name; false when it has no file or the file
// cannot be read.
bool load_playlist(const std::string& name, playlist& out);
// Gives the playlist `old_name` the name `new_name`. False, with nothing
// changed on disk, when either name is refused, the old playlist cannot be
// read, or a playlist of the new name exists already (unless both names are
// the same: true, nothing to do); errno then says why (ENOSPC or EDQUOT:
// the disk is full).
bool rename_playlist(const std::string& old_name, const std::string& new_name);
// Removes the playlist's file; true also when there was none. False for a
// refused name or when the file cannot be removed (errno says why).
bool delete_playlist(const std::string& name);
