#pragma once
// Replacing a picture file with a new version (internal to the library).
//
// A new file is made with mkstemp in the picture's own folder (a hidden
// name ".<name>.XXXXXX", which no media type matches); `write` fills it,
// given its path and open descriptor. The file is then flushed to disk,
// takes the old file's permission bits, owner (when allowed) and access
// and modification times from `old_status`, and is renamed over the
// picture. Every failure removes the new file and leaves the picture as it
// was; the picture is never deleted first.
#include <sys/stat.h>

#include <functional>
#include <string>

namespace imaging {

bool replace_picture_file(const std::string& path, const struct stat& old_status,
                          const std::function<bool(const std::string& temp_path, int fd)>& write);

// Writes all bytes to the descriptor (short writes continued).
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace imaging
