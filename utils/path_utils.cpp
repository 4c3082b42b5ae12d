#include "utils/path_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "utils/str_utils.h"

namespace {

// Index of the first byte of the last component.
std::size_t name_start(const std::string& path) {
    std::size_t p = path.rfind('/');
    return p == std::string::npos ? 0 : p + 1;
}

// Index of the extension's dot in the last component, or npos.
std::size_t extension_start(const std::string& path) {
    std::size_t n = name_start(path);
    std::size_t d = path.rfind('.');
    return (d == std::string::npos || d < n) ? std::string::npos : d;
}

bool stat_path(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

// ---- private temporary folder ---------------------------------------------

std::string system_temp_folder() {
    const char* t = std::getenv("TMPDIR");
    std::string base = (t && *t) ? t : "/tmp";
    return with_trailing_separator(base);
}

struct private_temp {
    std::once_flag once;
    std::string path;  // with trailing "/", or "" when it could not be made
    pid_t owner = 0;
    // The descriptor that holds the claim of a folder named by
    // own_temp_folder (-1 for one under $TMPDIR, whose name is ours alone).
    int claim = -1;
};

private_temp& temp_state() {
    static private_temp* s = new private_temp;  // never destroyed: used by the exit handler
    return *s;
}

void remove_private_temp() {
    private_temp& s = temp_state();
    // A forked child that exits must not take its parent's files with it.
    if (!s.path.empty() && s.owner == ::getpid()) delete_folder_tree(s.path);
}

// Records `path` as the private folder, removed when the process exits.
void use_private_temp(private_temp& s, const std::string& path) {
    s.path = path;
    s.owner = ::getpid();
    std::atexit(remove_private_temp);
}

// A new folder of a name of its own under $TMPDIR.
void make_system_private_temp(private_temp& s) {
    std::string pattern = system_temp_folder() + "korvelandine-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) use_private_temp(s, pattern + "/");
}

const std::string& private_temp_folder() {
    private_temp& s = temp_state();
    std::call_once(s.once, [&s] { make_system_private_temp(s); });
    return s.path;
}

// Claims a folder that several processes may name (the data folder's
// temp/ of two runs whose single-instance guards do not see each other):
// an exclusive flock on "<folder>.lock" beside it, held while the returned
// descriptor is open and dropped by the kernel when the process ends,
// however it ends. "" with the descriptor in `fd` when this process holds
// it now; else the reason, and fd -1. The file stays (removing a lock file
// would let two processes lock two files of one name).
std::string claim_folder(const std::string& folder, int& fd) {
    const std::string lock = without_trailing_separator(folder) + ".lock";
    fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::strerror(errno);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return std::string();
    const int error = errno;
    ::close(fd);
    fd = -1;
    return error == EWOULDBLOCK ? "another running process uses it" : std::strerror(error);
}

// The folder emptied of what an earlier run left and made again, 0700;
// "" when that worked, else the reason. Anything at the path that is not a
// plain folder (a file, a symbolic link) is left as it is.
std::string empty_own_folder(const std::string& folder) {
    const std::string bare = without_trailing_separator(folder);
    struct stat st;
    if (::lstat(bare.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return "it is not a folder";
        if (!delete_folder_tree(bare)) {
            if (errno == EBUSY) return "something is mounted on it or in it, which is left as it is";
            return std::string("cannot remove what is in it: ") + std::strerror(errno);
        }
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    if (::mkdir(bare.c_str(), 0700) != 0) return std::strerror(errno);
    return std::string();
}

// mkstemps in the temporary folder: prefix + XXXXXX + suffix.
// When a cleaner of old temporary files (systemd-tmpfiles) removed the private
// folder of a long-running process, makes it again under the same name, only
// when nobody else took the name meanwhile (mkdir is exclusive).
bool remake_private_temp() {
    const std::string& p = private_temp_folder();
    return !p.empty() && ::mkdir(without_trailing_separator(p).c_str(), 0700) == 0;
}

std::string make_exclusive_file(const std::string& prefix, const std::string& suffix) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string pattern = temp_folder() + prefix + "XXXXXX" + suffix;
        int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return pattern;
        }
        if (errno != ENOENT || !remake_private_temp()) break;
    }
    return std::string();
}

// ---- tree removal -----------------------------------------------------------

// Whether an entry of a tree (`stx`, read without following a link) is
// where another file system, or a bind mount of any folder or file, is
// mounted: its device is not the tree's, or the kernel marks it as the
// root of a mount (a bind mount of a folder of the same disk keeps the
// device).
bool mount_point(const struct statx& stx, dev_t tree_device) {
    if (::makedev(stx.stx_dev_major, stx.stx_dev_minor) != tree_device) return true;
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Removes the entry `name` of the folder open at dirfd, with everything below
// it, within the tree's file system (`tree_device`). Never follows a
// symbolic link: links are unlinked, and a folder is only entered through an
// O_NOFOLLOW open of the entry itself. Never leaves the file system: a mount
// point (a folder or file on which something is mounted) is neither entered
// nor removed, so nothing outside the tree is removed through it; `mounts`
// counts those left.
bool remove_entry_at(int dirfd, const char* name, dev_t tree_device, int& mounts) {
    struct statx stx;
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0) return errno == ENOENT;
    if (mount_point(stx, tree_device)) {
        ++mounts;
        return false;
    }
    if (!S_ISDIR(stx.stx_mode)) return ::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Replaced by something else meanwhile: remove whatever it is now,
        // without following it (unlinkat and rmdir never go through a
        // mount point: the kernel refuses them one, EBUSY).
        return ::unlinkat(dirfd, name, 0) == 0 || ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
    }
    // The folder opened is asked again: something mounted on it between
    // the look and the open is not entered either.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &stx) != 0 || mount_point(stx, tree_device)) {
        ::close(fd);
        ++mounts;
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // Failures show in the final rmdir.
        remove_entry_at(::dirfd(dir), e->d_name, tree_device, mounts);
    }
    ::closedir(dir);
    return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

// ---- XDG folders ------------------------------------------------------------

std::string home_folder() {
    const char* h = std::getenv("HOME");
    if (h && *h) return without_trailing_separator(h);
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof(buf), &found) == 0 && found && found->pw_dir) {
        return without_trailing_separator(found->pw_dir);
    }
    return std::string();
}

std::string env_folder(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    if (v && *v == '/') return without_trailing_separator(v);
    return fallback;
}

std::atomic<bool> g_system_data{false};

// The value of key (e.g. "XDG_MUSIC_DIR") in user-dirs.dirs, "" when absent.
std::string user_dir(const std::string& key) {
    std::string home = home_folder();
    std::string config = env_folder("XDG_CONFIG_HOME", home.empty() ? std::string() : home + "/.config");
    if (config.empty()) return std::string();
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        line = str_utils::trim(line, ' ');
        if (!str_utils::starts_with(line, key + "=")) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (str_utils::starts_with(value, "$HOME")) value = home + value.substr(5);
        if (!is_absolute_path(value)) return std::string();
        return without_trailing_separator(value);
    }
    return std::string();
}

std::string xdg_user_folder(const char* key, const char* fallback_name) {
    std::string folder = user_dir(key);
    if (folder.empty()) {
        std::string home = home_folder();
        if (home.empty()) return std::string();
        folder = home + "/" + fallback_name;
    }
    return folder_exists(folder) ? folder : std::string();
}

}  // namespace

std::string path_separator() { return "/"; }

std::string path_combine(const std::string& folder, const std::string& name) {
    return with_trailing_separator(folder) + name;
}

void split_path(const std::string& path, std::string& drive, std::string& folder, std::string& name,
                std::string& extension) {
    if (path.empty()) return;
    std::size_t n = name_start(path);
    std::size_t d = extension_start(path);
    drive.clear();
    folder = path.substr(0, n);
    if (d == std::string::npos) {
        name = path.substr(n);
        extension.clear();
    } else {
        name = path.substr(n, d - n);
        extension = path.substr(d);
    }
}

std::string path_file_name(const std::string& path) { return path.substr(name_start(path)); }

std::string path_stem(const std::string& path) {
    std::size_t n = name_start(path);
    std::size_t d = extension_start(path);
    return d == std::string::npos ? path.substr(n) : path.substr(n, d - n);
}

std::string path_extension(const std::string& path) {
    std::size_t d = extension_start(path);
    return d == std::string::npos ? std::string() : path.substr(d);
}

std::string path_extension_lower(const std::string& path) { return str_utils::to_lower(path_extension(path)); }

std::string path_folder(const std::string& path) { return path.substr(0, name_start(path)); }

std::string path_parent_folder(const std::string& path) {
    if (path == "/") return path;
    return path_folder(without_trailing_separator(path));
}

bool is_absolute_path(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string change_extension(const std::string& path, const std::string& extension) {
    std::size_t d = extension_start(path);
    std::string base = d == std::string::npos ? path : path.substr(0, d);
    if (extension.empty() || extension[0] != '.') base += '.';
    return base + extension;
}

std::string short_path(const std::string& path) { return path; }

std::string full_path(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return p.lexically_normal().string();
}

std::string with_trailing_separator(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}

std::string without_trailing_separator(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

bool same_path(const std::string& a, const std::string& b) {
    return without_trailing_separator(a) == without_trailing_separator(b);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat_path(path, st) && !S_ISDIR(st.st_mode);
}

bool folder_exists(const std::string& path) {
    struct stat st;
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool path_exists(const std::string& path) {
    struct stat st;
    return stat_path(path, st);
}

bool create_folder(const std::string& path) {
    std::string p = without_trailing_separator(path);
    if (p.empty()) return false;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = EEXIST;
        return false;
    }
    std::size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0 && !create_folder(p.substr(0, slash))) return false;
    if (::mkdir(p.c_str(), 0777) == 0) return true;
    // Someone else may have made it meanwhile: what counts is that it exists.
    int err = errno;
    if (folder_exists(p)) return true;
    errno = err;
    return false;
}

bool delete_folder_tree(const std::string& path) {
    std::string p = without_trailing_separator(path);
    if (p.empty() || p == "/") return false;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return ::unlink(p.c_str()) == 0;  // the link goes, never its target
    if (!S_ISDIR(st.st_mode)) return false;
    // The folder's own file system is the tree's, also when the folder is
    // itself a mount point (what is in it is emptied; the folder stays).
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fstat(fd, &st) == 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    int mounts = 0;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        remove_entry_at(::dirfd(dir), e->d_name, st.st_dev, mounts);
    }
    ::closedir(dir);
    if (::rmdir(p.c_str()) == 0) return true;
    if (mounts > 0) errno = EBUSY;  // what is mounted in it stays, and so does the folder
    return false;
}

std::string module_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string module_folder() {
    std::string p = module_path();
    std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

std::string current_folder() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

bool set_current_folder(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

std::string temp_folder() {
    const std::string& p = private_temp_folder();
    return p.empty() ? system_temp_folder() : p;
}

bool own_temp_folder(const std::string& folder, std::string& why) {
    private_temp& s = temp_state();
    bool owned = false;
    why.clear();
    std::call_once(s.once, [&] {
        const std::string path = with_trailing_separator(folder);
        int claim = -1;
        // Emptied only once no other living process can be using it.
        why = folder.empty() ? "no folder was given" : claim_folder(path, claim);
        if (why.empty()) why = empty_own_folder(path);
        if (why.empty()) {
            use_private_temp(s, path);
            s.claim = claim;
            owned = true;
        } else {
            if (claim >= 0) ::close(claim);
            make_system_private_temp(s);
        }
    });
    if (!owned && why.empty()) why = "this process made its temporary folder before";
    return owned;
}

void drop_temp_folder() {
    private_temp& s = temp_state();
    std::call_once(s.once, [] {});
    remove_private_temp();
    s.path.clear();
    // Let go only once it is gone: the next process that claims the folder
    // finds nothing of this one's.
    if (s.claim >= 0) ::close(s.claim);
    s.claim = -1;
}

std::string temp_file_name() { return make_exclusive_file("kr", ".tmp"); }

std::string make_temp_file(const std::string& extension) {
    std::string suffix = (!extension.empty() && extension[0] == '.') ? extension : "." + extension;
    return make_exclusive_file("kr", suffix);
}

std::string make_temp_folder() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string pattern = temp_folder() + "krXXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) return pattern + "/";
        if (errno != ENOENT || !remake_private_temp()) break;
    }
    return std::string();
}

std::string unique_path(const std::string& path) {
    std::string p = path;
    struct stat st;
    // Bounded: a name cannot grow past the file system's limit anyway.
    for (int i = 0; i < 64 && ::lstat(p.c_str(), &st) == 0; ++i) {
        std::size_t d = extension_start(p);
        p = (d == std::string::npos) ? p + "_tmp" : p.substr(0, d) + "_tmp" + p.substr(d);
    }
    return p;
}

void set_system_data_folders(bool system) { g_system_data = system; }

std::string special_folder(int csidl) {
    switch (csidl) {
        case csidl_common_appdata: {
            const char* over = std::getenv("KORVELANDINE_APPDATA");
            if (over && *over) return without_trailing_separator(over);
            if (g_system_data) return "/var/lib";
            std::string home = home_folder();
            return env_folder("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share");
        }
        case csidl_personal:
            return xdg_user_folder("XDG_DOCUMENTS_DIR", "Documents");
        case csidl_mymusic:
            return xdg_user_folder("XDG_MUSIC_DIR", "Music");
        case csidl_myvideo:
            return xdg_user_folder("XDG_VIDEOS_DIR", "Videos");
        case csidl_desktopdirectory:
            return xdg_user_folder("XDG_DESKTOP_DIR", "Desktop");
        case csidl_mypictures:
            return xdg_user_folder("XDG_PICTURES_DIR", "Pictures");
        default:
            return std::string();
    }
}

std::string shell_folder(const std::string& value_name) {
    static const struct {
        const char* name;
        int csidl;
    } names[] = {{"My Music", csidl_mymusic},  {"My Pictures", csidl_mypictures},
                 {"My Video", csidl_myvideo},  {"Desktop", csidl_desktopdirectory},
                 {"Personal", csidl_personal}, {"Common AppData", csidl_common_appdata}};
    for (const auto& n : names) {
        if (value_name == n.name) return special_folder(n.csidl);
    }
    return std::string();
}

std::string windows_folder() { return "/"; }

std::string system_folder() { return "/usr/lib/"; }

bool create_shortcut(const std::string& target, const std::string& /*description*/, const std::string& link) {
    if (target.empty() || link.empty()) return false;
    return ::symlink(full_path(target).c_str(), link.c_str()) == 0;
}

std::string resolve_shortcut(const std::string& link) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}
