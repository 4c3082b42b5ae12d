#pragma once
// file_set_aside: deletes a file in step with a change stored elsewhere (the
// library's rows of it), so that both are done or neither is. The file is
// first renamed aside, beside itself in its folder (the same file system,
// so the rename is atomic and moves no data); the other change is then
// committed, and only after that is the aside file unlinked. When the
// commit fails the file is renamed back under its name.
//
//   file_set_aside file(path, deletion_journal::of(folder));
//   ... begin the change ...
//   const int error = file.move_aside();    // 0, or see move_aside
//   ... commit ...
//   committed ? file.remove() : file.put_back();
//
// Every step is recorded first: move_aside writes and syncs a record of the
// file (its path, its aside name, its device, inode, size and time) into
// the run's deletion journal (utils/deletion_journal.h) before it renames
// anything, and the record ends once the aside file is removed or put
// back. After each rename or removal the folder is synced, so that the
// step is on the disk before the next one (the commit, the record's end)
// can be. A process that ends between the steps (a crash, a kill, a power
// cut) leaves an aside file with its record; the next start, or the
// crawler when it lists the folder, settles it (settle, below). A file not
// recorded so is never touched: a person's own ".x.mp3.korvelandine-delete-
// Ab3x9Z", another server's aside file in a shared folder.
//
// The aside name is "." + the file's name + ".korvelandine-delete-" + six
// characters of [A-Za-z0-9] (".sos.mp3.korvelandine-delete-Ab3x9Z"): hidden,
// ending in an extension that no media kind has (never taken for media).
// It is never put in the place of an existing file, nor the file put back
// over one (utils/rename_no_replace.h). A name too long to take the mark
// within the file systems' 255 bytes is cut before its extension, as
// replace_file cuts the names of its temporary files (utils/file_utils.h).
// Every step works in the folder opened once (the folder's own handle),
// whatever its path comes to name meanwhile.
//
// Settling a record that no object holds (settle): only the aside name made
// for that path (is_aside_name_of), in its folder, holding that very file
// (inode, size and time as recorded; a symbolic link is never followed):
//   - the library still lists the file: renamed back under its name when
//     the name is free; when the name holds the same file (a rename without
//     RENAME_NOREPLACE ended between its link and its unlink), the aside
//     name is unlinked; when another file took the name, the deletion that
//     was asked for is finished (the aside file removed);
//   - the library does not list it (the deletion was committed): removed,
//     also under its own name when that holds the same file;
//   - no file under the aside name: nothing to do when the folder is on the
//     recorded device (the step after it was done), else the record is
//     kept (the disk may not be mounted; its device may have other
//     numbers after a restart: a file found there is still recognised by
//     inode, size and time);
//   - another file under that name, or a folder that cannot be opened:
//     nothing is touched (not ours, or kept for later).
//
// Folders are never set aside. One object belongs to one thread; the
// static functions may be called from any thread.
#include <cstdint>
#include <string>

#include "utils/deletion_journal.h"

class file_set_aside {
public:
    file_set_aside(std::string path, deletion_journal& journal);
    // A file still aside that neither remove nor put_back was asked for is
    // put back.
    ~file_set_aside();
    file_set_aside(const file_set_aside&) = delete;
    file_set_aside& operator=(const file_set_aside&) = delete;

    // Records the file and renames it to an aside name. 0 when done;
    // otherwise the errno: ENOENT nothing is there (or its folder is not),
    // EISDIR a folder is, ENOSPC/EDQUOT the journal could not be written
    // (a full disk), any other the step's. On failure the file is where it
    // was, unless aside_path() names where it stayed (it was renamed, the
    // folder's sync failed, and it could not be put back).
    int move_aside();
    // Unlinks the aside file: 0 (also when it is gone already), else the
    // errno and the file stays at aside_path(), its record left over.
    int remove();
    // Renames the aside file back to its own name: 0, else the errno and the
    // file stays at aside_path() (EEXIST: something took its name
    // meanwhile), its record left over.
    int put_back();

    const std::string& path() const { return path_; }
    // The aside path while the file is aside: "" before move_aside and after
    // a remove or put_back that succeeded; kept after one that failed.
    const std::string& aside_path() const { return aside_; }

    // Whether `entry` (a name within a folder) is an aside name; the file
    // name it was made from then in `file_name` (cut, for a long name).
    static bool is_aside_name(const std::string& entry, std::string& file_name);
    // Whether `entry` is an aside name made for the file name `name`.
    static bool is_aside_name_of(const std::string& entry, const std::string& name);

    enum class outcome {
        put_back,  // the file is back under its name
        removed,   // the file is gone
        gone,      // nothing was aside any more
        not_ours,  // another file has the aside name: left as it is
        kept,      // could not be settled now (see above): left as it is
    };
    // Settles a recorded aside file (see above); `error` says why when kept.
    static outcome settle(const deletion_record& record, bool listed, int& error);

private:
    // Ends the step of remove or put_back: the record ends when the step is
    // done and synced, else it is left over.
    int finish(int error);

    std::string path_;
    deletion_journal& journal_;
    int folder_ = -1;
    std::string aside_;
    deletion_record record_;
    bool decided_ = false;
};
