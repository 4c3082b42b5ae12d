#pragma once
// The user's playlists as files: one M3U file per playlist, named after it,
// in the playlists folder of the application data folder
// (configuration::playlists_folder). Used by the navigation's playlist
// levels. Every failure is a false result or an empty list; nothing is
// logged here.
//
// Names come from the files already in the folder (listing) or from the
// CONTAINER rows the navigation made for them; a name that holds "/" or
// is "." or ".." names no playlist (it could reach another folder), so
// playlist_file_path gives "" for it and load_playlist fails.
#include <string>

#include "sdk/playlist.h"
#include "utils/str_utils.h"

// The file of a playlist: playlists folder + name + ".m3u"; "" for a name
// that is not a plain file name.
std::string playlist_file_path(const std::string& name);
// The names of the playlists: the stem of every regular file of the folder
// whose extension is exactly ".m3u", sorted by plain byte order (upper case
// before lower case). A missing folder gives an empty list.
string_list list_playlists();
// Reads the playlist of that name; false when it has no file or the file
// cannot be read.
bool load_playlist(const std::string& name, playlist& out);
