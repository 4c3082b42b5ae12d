#pragma once
// path_link: one symbolic link met on the way to a folder, and
// links_on_path(), which finds every one of them as the kernel follows them
// (a component at a time, a relative target read from the folder holding
// the link, ".." taken in the folder reached), so that a watcher can watch
// each link's folder for the link's name.
#include <cstddef>
#include <string>
#include <vector>

struct path_link {
    std::string folder;  // the folder holding the link, reached without links ("/" for the top)
    std::string name;    // the link's name in it

    bool operator==(const path_link& o) const { return folder == o.folder && name == o.name; }
    bool operator!=(const path_link& o) const { return !(*this == o); }
};

// Most links followed on one path: the kernel's own limit; a longer chain,
// or a loop, is refused with ELOOP.
constexpr std::size_t path_links_limit = 40;

// The links met on the way to `path` (absolute, as every share's folder
// is; none for a relative one), in the order they are followed, the path's
// own last component included. The walk ends where the path leads nowhere
// (a missing entry, a file with more to come, a link that cannot be read)
// and after path_links_limit links (a loop); the links met until then are
// returned.
std::vector<path_link> links_on_path(const std::string& path);
