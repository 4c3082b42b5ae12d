#include "crawler/path_link.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends the components of `path` to `pending` so that the first one is
// taken first (the list is used as a stack).
void push_components(const std::string& path, std::vector<std::string>& pending) {
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin) pending.emplace_back(path, begin, end - begin);
        if (slash == std::string::npos) break;
        end = slash;
    }
}

std::string parent_of(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

}  // namespace

std::vector<path_link> links_on_path(const std::string& path) {
    std::vector<path_link> links;
    if (path.empty() || path[0] != '/') return links;
    std::string at = "/";
    // At most path_links_limit targets of at most PATH_MAX bytes each are
    // added: the walk is bounded however the links are made.
    std::vector<std::string> pending;
    push_components(path, pending);
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            at = parent_of(at);
            continue;
        }
        const std::string next = at == "/" ? "/" + name : at + "/" + name;
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) break;
        if (S_ISDIR(st.st_mode)) {
            at = next;
            continue;
        }
        if (!S_ISLNK(st.st_mode) || links.size() == path_links_limit) break;
        links.push_back(path_link{at, name});
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) break;
        if (target[0] == '/') at = "/";
        push_components(std::string(target, static_cast<std::size_t>(n)), pending);
    }
    return links;
}
