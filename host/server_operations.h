#pragma once
// The server-level operations that the start-up, the first run and the web
// interface call. Each opens its own media database connection unless it is
// given one.
#include <string>

class media_database;

// Creates the default shares when the library has no visible media path:
// one media path (enabled, visible, not dirty) for each of the user's
// pictures, music and videos folders that exists, in that order:
//   pictures  a photo share (folder "") and a video share (folder "Movies")
//   music     a music share
//   videos    a video share (folder "Films")
// logged "Create photo share on <folder>" and so on.
// The folders are the XDG user folders of the account that runs the server
// (XDG_PICTURES_DIR, XDG_MUSIC_DIR, XDG_VIDEOS_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Pictures, ~/Music, ~/Videos when
// they exist); a folder that is not there, or that is the home folder
// itself (how user-dirs.dirs switches a folder off), gets no share. Stored paths end
// in "/". When the media paths cannot be read nothing is created (a library
// that failed to read is not a library without shares).
// Home Server shares are a Windows facility: there is no such branch here.
void create_default_shares(media_database& db);
