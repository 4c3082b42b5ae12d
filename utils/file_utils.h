#pragma once
// Whole-file helpers.
//
// Linux forms:
//   - Text files use "\n". Reading turns CR LF into LF (files written on
//     Windows still read cleanly); writing writes the text as it is.
//   - Every operation reports what really happened: a failed open, a short
//     read, a short write or a failed close is false.
//   - A file that replaces another (settings, playlists, status files) goes
//     through replace_file: a temporary file in the same folder, flushed to
//     disk and renamed over the old one, so a crash or a full disk never
//     leaves a half-written file behind.
//   - The MFC file object of the Windows code is a plain file descriptor.
//   - Read-only means "no write bit at all". Linux has no hidden attribute:
//     set_hidden/clear_hidden only check that the path exists.
//
// None of these throws; all may be called from any thread.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "utils/str_utils.h"

// Local time of the current time zone, as six signed 32-bit fields.
struct calendar_time {
    int32_t year = 0;
    int32_t month = 0;  // 1-12
    int32_t day = 0;    // 1-31
    int32_t hour = 0;   // 0-23
    int32_t minute = 0;
    int32_t second = 0;
};

// The whole file with CR LF turned into LF, every line (the last one too)
// ending in "\n"; "" when the file is empty or cannot be read.
std::string read_text_file(const std::string& path);
// The same for text already read: CR LF turned into LF, every line ending
// in "\n" ("" stays "").
std::string text_with_lf_lines(const std::string& raw);
// The whole file. False (data untouched) when it cannot be opened or not
// every byte could be read.
bool read_binary_file(const std::string& path, std::vector<unsigned char>& data);
// Creates or truncates the file and writes the text up to its first NUL.
// True only when every byte was written and the file was closed cleanly.
bool write_text_file(const std::string& path, const std::string& text);
// Creates or truncates the file and writes exactly `size` bytes.
bool write_binary_file(const std::string& path, const void* data, std::size_t size);
// Replaces (or creates) the file with `data` through a temporary file in the
// same folder renamed over it; the old file keeps its place until the new
// one is complete on disk. An existing file's permission bits are kept.
// False, the old file as it was, with errno saying why (ENOSPC or EDQUOT:
// the disk is full).
bool replace_file(const std::string& path, const std::string& data);
// The same, but the file ends with exactly the permission bits `mode`
// (e.g. 0600 for a file that holds password digests), whether it existed
// before or not; the bits are set before the file is put in place.
bool replace_file(const std::string& path, const std::string& data, unsigned mode);

// The steps of replace_file that a disk can refuse: making the temporary
// file (no room for one more file), writing it (no room for the bytes),
// flushing it to the disk (a full or failing disk found at the flush), and
// renaming it over the old file.
enum class replace_step { none, temp_file, write, sync, rename };
// For tests of what a refused save leaves: every replace_file of the
// calling thread from now on fails at `step` with `error` (errno), as if
// the disk had refused it there, without that step's system call; what it
// began is undone as after a real refusal. replace_step::none (or error 0)
// ends it. Tests reach the steps a real small disk cannot refuse (a flush
// or a rename) this way.
void fail_replace_file_at(replace_step step, int error);

// The temporary file of replace_file lies beside the file it replaces and
// is named "." + the file's name + ".korvelandine-save-" + six characters
// that mkstemp picks from [A-Za-z0-9]
// (".korvelandine.xml.korvelandine-save-Ab3x9Z"): the mark is ours alone,
// so that no file a person named alike (".korvelandine.xml.backup",
// ".old123") is ever taken for one. A crash during a save leaves it behind;
// the file itself is whole (old or new). Files of the unmarked form that
// earlier versions made (".korvelandine.xml.Ab3x9Z") are not told apart
// from a person's files and stay.
// For a name too long to take the mark within the file systems' limit of
// 255 bytes, the name in it is cut before its extension ("." + the first
// bytes of the name + ".m3u" + the mark + six characters).
// Whether `entry` is such a name, for any file name; the file name then in
// `file_name`.
bool is_replacement_temp_name(const std::string& entry, std::string& file_name);

// Names of files beside another file, made from its name and a mark of our
// own (replace_file's temporary files, utils/file_set_aside.h): "." + the
// file's name + the mark + six characters of [A-Za-z0-9]. The template has
// "XXXXXX" in place of the six characters (mkstemp's form); a name too long
// for the whole to fit in 255 bytes is cut before its extension, at a
// character boundary.
constexpr std::size_t marked_suffix_length = 6;
constexpr const char* marked_suffix_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
std::string marked_sibling_template(const std::string& file_name, const std::string& mark);
// Whether `entry` is such a name for that mark; the (possibly cut) file name
// then in `file_name`.
bool is_marked_sibling_name(const std::string& entry, const std::string& mark, std::string& file_name);

// What remove_replacement_leftovers did.
struct leftover_removal {
    int removed = 0;
    int failed = 0;           // files of the pattern that could not be removed
    bool folder_read = true;  // false: the folder exists but could not be read
    int error = 0;            // errno of the last failure
};
// Removes from the folder (not from its subfolders) every regular file
// named as replace_file names its temporary files, for a file name that
// `owns` accepts. Nothing else is touched: no other name, no link, no
// folder. A folder that does not exist holds none. Call it only when no
// save into the folder can be running: at start, in the process that holds
// the instance lock.
leftover_removal remove_replacement_leftovers(const std::string& folder,
                                              const std::function<bool(const std::string& file_name)>& owns);

// The birth time of a file or folder in local time; false (output
// untouched) when the path is missing or the file system records none.
bool file_creation_time(const std::string& path, calendar_time& out);

// Copies a file over an existing target. False when the copy failed.
bool copy_file(const std::string& from, const std::string& to);
// Copies `count` bytes from the current position of one open file to
// another through a 4096-byte buffer; false at the first short read or
// short write.
bool copy_stream_bytes(std::FILE* from, std::FILE* to, uint64_t count);
// The same with file descriptors on one side or both (what the Windows code
// did with its MFC file objects).
bool copy_stream_to_cfile(std::FILE* from, int to_fd, uint64_t count);
bool copy_cfile_to_stream(int from_fd, std::FILE* to, uint64_t count);
bool copy_cfile_to_cfile(int from_fd, int to_fd, uint64_t count);

// True when the path exists and has no write bit.
bool is_read_only(const std::string& path);
// Removes every write bit of each existing path (missing paths are skipped).
void set_read_only(const std::string& path);
void set_read_only(const string_list& paths);
// Gives the owner the write bit back on each existing read-only path.
void clear_read_only(const std::string& path);
void clear_read_only(const string_list& paths);
// -1 when nothing exists at the path, else 1 (nothing to change on Linux).
int set_hidden(const std::string& path);
int clear_hidden(const std::string& path);
