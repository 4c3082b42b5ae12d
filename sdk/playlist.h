#pragma once
// A user playlist and its M3U file.
//
// File form, as written:
//   #EXTM3U<CR LF>
//   <CR LF>
//   #EXTINF:<seconds>,<artist>-<title><CR LF>     (no "<artist>-" when the artist is empty)
//   <path><CR LF>
//   <CR LF>
//   ... one such block per entry
// "-" inside artist and title is written as a space, since the reader splits
// the text after the comma at every "-" and takes the first two pieces as
// artist and title (a header "215,Song" therefore reads as artist "Song").
// Line breaks inside artist and title become spaces; an entry with an empty
// path or a path holding a line break cannot be written and is left out
// (logged). Texts are written as held (UTF-8). The file is written to a
// temporary file in its folder and renamed over the old one, so a failed
// write never costs the old playlist.
//
// Reading takes files from users and other programs:
//   - any line end (CR LF, LF, CR) and a UTF-8 byte-order mark;
//   - each text line in UTF-8 or, when it is not valid UTF-8, Windows-1252
//     (Latin-1), converted to UTF-8;
//   - lines longer than max_line_length bytes are skipped whole (logged);
//   - at most max_entries entries are read: a file with more (made
//     elsewhere) gives its first max_entries (logged);
//   - "#EXTINF:<seconds>,<artist> - <title>" headers: the prefix is
//     recognised in any case, but only "#EXTINF:" itself is removed, so a
//     lower-case header keeps its prefix before the comma and its duration
//     reads as 0 (as other readers of these files do); a header without a
//     comma sets nothing. The values apply to the next entry line;
//   - property lines "#KEY:VALUE" (kept in `extras`; a value holding ":" is
//     not one); other "#" lines are comments;
//   - entry paths: "http..." URLs and absolute paths as they stand; a path
//     with "\" and no "/" is a Windows path and gets "/" separators; a
//     relative path is taken from the playlist's folder and normalised
//     ("." and ".." resolved). A drive path ("C:\...") names a file of
//     another system and is kept as it stands (with "/").
//
// A plain value; its const operations may run on several threads at once.
#include <map>
#include <string>
#include <vector>

#include "sdk/playlist_entry.h"

class playlist {
public:
    static constexpr std::size_t max_line_length = 4095;
    // Entries of one playlist: more than a person ever collects, few enough
    // that a list of them stays a few tens of megabytes.
    static constexpr std::size_t max_entries = 100000;

    // The reader sets it to the file name without folder and extension.
    std::string name;
    // Property lines found by the reader (kept in memory only, never written).
    std::map<std::string, std::string> extras;
    std::vector<playlist_entry> entries;

    // Replaces the entries with those of the file (the extras are added to)
    // and sets the name from the path. False, with the name set and no
    // entries, when the file cannot be opened or read. paths_only: the
    // entries get their paths alone (no artist, title or duration; no
    // extras), for a reader that needs nothing else.
    bool read_m3u(const std::string& path, bool paths_only = false);
    // Writes the entries as an M3U file (see above), creating missing
    // folders. False when the folder cannot be created, the file cannot be
    // written or there are more than max_entries entries; the old file is
    // then untouched, and errno says why (ENOSPC or EDQUOT: the disk is
    // full; E2BIG: too many entries).
    bool write_m3u(const std::string& path) const;

    // The longest name a playlist file can carry: the file systems' limit of
    // 255 bytes for a file name, less the ".m3u" that follows the name.
    static constexpr std::size_t max_name_bytes = 255 - 4;

    // What keeps a name taken from outside (web requests, the folder) from
    // naming a playlist file, checked in this order:
    //   - unsafe: empty, ".", a "/" or "\" (the separator of the Windows
    //     systems these lists also travel between), ".." or a control
    //     character (NUL included): it could leave the playlists folder;
    //   - not_utf8: not well-formed UTF-8 (overlong forms, encoded
    //     surrogates and bytes past U+10FFFF included): every page and
    //     renderer would show it as another name, which names no file;
    //   - too_long: more than max_name_bytes bytes: its file cannot exist.
    enum class name_fault { none, unsafe, not_utf8, too_long };
    static name_fault check_name(const std::string& name);
    // check_name gives none. Callers refuse any other name before they build
    // a path from it.
    static bool is_valid_name(const std::string& name) { return check_name(name) == name_fault::none; }
};
