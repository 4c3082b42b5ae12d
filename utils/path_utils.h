#pragma once
// Path and folder helpers.
//
// Linux forms:
//   - The separator is "/" and it is the only one: a backslash is an ordinary
//     name character (M3U readers convert "\" where they read Windows lists).
//   - Folders are written with a trailing "/"; the root "/" keeps it.
//   - There are no drives: the drive part of split_path is always "".
//   - Comparison is byte-exact and case-sensitive (same_path).
//   - No 260-character limit; long names are kept whole.
//   - Temporary files and folders are created exclusively (O_EXCL / mkdtemp)
//     inside a private 0700 folder of this process, never by "take a name,
//     delete it, create it again". Use the file that was created.
//
// Every function may be called from any thread; none throws.
#include <string>

std::string path_separator();

// with_trailing_separator(folder) + name. An empty folder gives "/" + name,
// which is the root: never combine an empty folder setting.
std::string path_combine(const std::string& folder, const std::string& name);
// Fills drive (always ""), folder (up to and including the last "/"), name
// and extension (from the last "." of the last component, dot included).
// An empty path leaves the outputs as they were.
void split_path(const std::string& path, std::string& drive, std::string& folder, std::string& name,
                std::string& extension);
// Name and extension; "" when the path ends with "/".
std::string path_file_name(const std::string& path);
// Name without extension ("/x/.mediaignore" -> "").
std::string path_stem(const std::string& path);
// Extension with its dot, as written; "" when there is none.
std::string path_extension(const std::string& path);
std::string path_extension_lower(const std::string& path);
// Folder with its trailing "/"; "" for a bare name.
std::string path_folder(const std::string& path);
// The folder that holds a folder: "/a/b/" and "/a/b" give "/a/"; "/" gives "/".
std::string path_parent_folder(const std::string& path);
// True when the path begins with "/".
bool is_absolute_path(const std::string& path);
// Folder and name of the path followed by the extension; a "." is put in
// front of an extension that lacks it.
std::string change_extension(const std::string& path, const std::string& extension);
// Linux has no short names: the path unchanged.
std::string short_path(const std::string& path);
// The absolute, lexically normalised path ("." and ".." resolved, symbolic
// links not); the path unchanged when the current folder cannot be read.
std::string full_path(const std::string& path);
// The path ending in exactly one added "/" unless it ends with one ("" -> "/").
std::string with_trailing_separator(const std::string& path);
// The path without its trailing "/", except "/" itself.
std::string without_trailing_separator(const std::string& path);
// Byte-exact comparison after dropping trailing separators.
bool same_path(const std::string& a, const std::string& b);

// Existence tests; symbolic links are followed.
bool file_exists(const std::string& path);
bool folder_exists(const std::string& path);
bool path_exists(const std::string& path);
// Creates the folder and its missing parents; true when the folder exists
// afterwards (also when another thread made it meanwhile). When something
// other than a folder is in the way the result is false and errno is EEXIST.
bool create_folder(const std::string& path);
// Deletes everything below the folder, then the folder. Symbolic links are
// never followed: a link is removed, never what it points to (this also
// holds for the folder itself). Nor does it ever leave the folder's file
// system: whatever is mounted in it (another disk, a bind mount of a folder
// or file from elsewhere, of the same disk too) is neither entered nor
// removed, and the folders that hold it stay. True when the folder is
// gone; false otherwise, errno EBUSY when something mounted in it (or on
// it) kept it.
bool delete_folder_tree(const std::string& path);

// The running program file (/proc/self/exe) and its folder without the
// trailing "/" (as the Windows form had it).
std::string module_path();
std::string module_folder();
std::string current_folder();
bool set_current_folder(const std::string& path);

// This process's private temporary folder, with trailing "/": a 0700 folder
// made with mkdtemp under $TMPDIR (or /tmp) on first use (unless
// own_temp_folder named one) and removed with
// its contents when the process exits. When it cannot be made, the system
// temporary folder itself.
std::string temp_folder();
// Makes `folder` this process's private temporary folder in place of one
// under $TMPDIR: whatever is in it (what a run killed before its exit
// handlers left) is removed, and it is made again, 0700; it is removed with
// its contents when the process exits, like the other. For a process that
// alone should use the folder (the server, while it holds its
// single-instance guard), before its first temporary file or folder. The
// folder is claimed first, for the life of the process: an exclusive
// flock on "<folder>.lock" beside it (made 0600 when missing, never
// removed), so that a second process naming the same folder (a run whose
// single-instance guard is kept in another lock folder) neither empties
// nor removes it while the first lives. False, with the reason in `why`
// and temp_folder() under $TMPDIR as before, when this process made its
// temporary folder before, another living process holds the claim
// ("another running process uses it"), the claim's file cannot be opened
// or locked, or the folder is something other than a folder, cannot be
// emptied, or cannot be made (a full disk).
bool own_temp_folder(const std::string& folder, std::string& why);
// Removes this process's private temporary folder now, with its contents,
// forgets it and lets go of its claim: the exit removes nothing, so a
// folder another process made at the same path meanwhile stays (the
// server, before it lets go of its single-instance guard, hands the folder
// to the next run). Temporary files made after it go to the system
// temporary folder itself.
void drop_temp_folder();
// A new empty file "kr??????.tmp" in temp_folder(), mode 0600; "" when none
// can be made. The caller deletes it when done.
std::string temp_file_name();
// A new empty file in temp_folder() whose name ends with the extension (a
// "." is put in front when missing), mode 0600; "" when none can be made.
std::string make_temp_file(const std::string& extension);
// A new empty folder in temp_folder(), mode 0700, with trailing "/"; "" on failure.
std::string make_temp_folder();
// The path when nothing exists there; else "_tmp" appended to the name
// (before the extension) until nothing exists there. Nothing is created:
// for a file that must not collide, use make_temp_file.
std::string unique_path(const std::string& path);

// Shell folder numbers understood by special_folder.
enum csidl : int {
    csidl_personal = 5,           // documents: XDG_DOCUMENTS_DIR
    csidl_mymusic = 13,           // XDG_MUSIC_DIR
    csidl_myvideo = 14,           // XDG_VIDEOS_DIR
    csidl_desktopdirectory = 16,  // XDG_DESKTOP_DIR
    csidl_common_appdata = 35,    // the base of the application data folder
    csidl_mypictures = 39,        // XDG_PICTURES_DIR
};
// The folder without trailing "/", "" when there is none (or it does not exist).
// csidl_common_appdata: $KORVELANDINE_APPDATA when set; else "/var/lib" once
// set_system_data_folders(true) was called (the system service), else
// $XDG_DATA_HOME (default ~/.local/share). The user folders come from
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Music and so on.
std::string special_folder(int csidl);
// Selects /var/lib for csidl_common_appdata (the service mode of the host).
void set_system_data_folders(bool system);
// The same folders by their Windows value names ("My Music", "My Pictures",
// "My Video", "Desktop", "Personal", "Common AppData"); "" for other names.
std::string shell_folder(const std::string& value_name);
// "/" and "/usr/lib/": there are no Windows folders.
std::string windows_folder();
std::string system_folder();

// Shell links become symbolic links: create_shortcut makes `link` point at
// the absolute form of `target` (the description has no place and is
// ignored); resolve_shortcut gives the stored target, "" when `link` is not
// a symbolic link.
bool create_shortcut(const std::string& target, const std::string& description, const std::string& link);
std::string resolve_shortcut(const std::string& link);
