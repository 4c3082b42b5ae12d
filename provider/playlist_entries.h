#pragma once
// The entries of a playlist file as the library and the disk have them, in
// the file's order. An entry names a row when its path has one: the lowest
// ID of that path, that row's media path enabled (a row whose TYPE is no
// object type comes with type 0). Its file is there when file_exists says
// so. The library is asked first; the disk only for the entries that name
// a row (most entries that are not listed have none), folder by folder
// (utils/file_presence), and the stamp of each folder is taken before its
// files are looked at: a later stamp of the folder that is the same says
// that no name came or went since (utils/folder_stamp.h).
//
// A browse lists the entries that name a row whose file is there
// (media_provider::resolve_playlist_entries, and the pages of
// playlist_listing, which also keeps the others to look at again).
#include <cstdint>
#include <string>
#include <vector>

#include "library/child_entry.h"
#include "utils/folder_stamp.h"

class media_database;
class playlist;

struct playlist_entries {
    static constexpr uint32_t no_folder = UINT32_MAX;

    // The entries that name a row, in file order, read light.
    std::vector<child_entry> rows;
    // For each of them: whether its file is there, the path the file
    // writes for it when it is not ("" when it is: the path of its row, as
    // media_database::get_row_paths gives it), and the folder it was looked
    // at in (no_folder: a path without a folder part or a name, looked at
    // alone).
    std::vector<uint8_t> present;
    std::vector<std::string> paths;
    std::vector<uint32_t> folder;
    // The folders looked at (with their trailing "/", as the paths write
    // them) and their stamps right before.
    std::vector<std::string> folders;
    std::vector<folder_stamp> stamps;

    // Fills the above for the file's entries. False on a database error
    // (logged). Run inside one read transaction.
    bool resolve(media_database& db, const playlist& file);
};
