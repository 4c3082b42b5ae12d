#pragma once
// file_set_aside: deletes a file in step with a change stored elsewhere (the
// library's rows of it), so that both are done or neither is. The file is
// first renamed aside, beside itself in its folder (the same file system,
// so the rename is atomic and moves no data); the other change is then
// committed, and only after that is the aside file unlinked. When the
// commit fails the file is renamed back under its name.
//
//   file_set_aside file(path);
//   ... begin the change ...
//   const int error = file.move_aside();    // 0, or the file is where it was
//   ... commit ...
//   committed ? file.remove() : file.put_back();
//
// The aside name is "." + the file's name + ".korvelandine-delete-" + six
// characters of [A-Za-z0-9] (".sos.mp3.korvelandine-delete-Ab3x9Z"): hidden,
// ending in an extension that no media kind has (the crawler never takes it
// for media, and a directory watcher's notice of it changes nothing), with a
// mark that only these files carry. It is never put in the place of an
// existing file (RENAME_NOREPLACE; on a file system without it, the name is
// checked first). A name too long to take the mark within the file systems'
// 255 bytes is cut before its extension, as replace_file cuts the names of
// its temporary files (utils/file_utils.h).
//
// The two renames are seen by a directory watcher as the file removed and
// added again; the crawler leaves the rows of a file whose deletion is
// under way in this process (being_deleted) to that deletion, and a
// "removed" notice of a file that is there again when it is applied keeps
// its rows (crawler/media_crawler.h), so a deletion that puts its file back
// leaves the item as it was.
//
// A process that ends between the steps (a crash, a power cut) leaves the
// aside file behind, hidden and never listed. The crawler settles it when it
// crawls the folder: where the library still lists the file's own name (the
// change was not committed) and nothing has taken that name, the file is
// put back; otherwise (the change was committed, or the name was cut) the
// deletion that was asked for is finished and the file removed. A file that
// this process has aside at that moment (in_flight) is left to the deletion
// under way.
//
// Folders are never set aside. All functions may be called from any thread;
// one object belongs to one thread.
#include <string>

class file_set_aside {
public:
    explicit file_set_aside(std::string path);
    // A file still aside that neither remove nor put_back was asked for is
    // put back.
    ~file_set_aside();
    file_set_aside(const file_set_aside&) = delete;
    file_set_aside& operator=(const file_set_aside&) = delete;

    // Renames the file to an aside name. 0 when done; otherwise the errno
    // and the file is where it was: ENOENT nothing is there, EISDIR a folder
    // is, any other the rename's.
    int move_aside();
    // Unlinks the aside file: 0 (also when it is gone already), else the
    // errno and the file stays at aside_path().
    int remove();
    // Renames the aside file back to its own name: 0, else the errno and the
    // file stays at aside_path() (EEXIST: something took its name meanwhile).
    int put_back();

    const std::string& path() const { return path_; }
    // The aside path while the file is aside: "" before move_aside and after
    // a remove or put_back that succeeded; kept after one that failed.
    const std::string& aside_path() const { return aside_; }

    // Whether `entry` (a name within a folder) is an aside name; the file
    // name it was made from then in `file_name` (cut, for a long name).
    static bool is_aside_name(const std::string& entry, std::string& file_name);
    // Whether a file_set_aside of this process has that aside path now.
    static bool in_flight(const std::string& aside_path);
    // Whether a file_set_aside of this process has the file of that path
    // aside now (its deletion is under way), and whether any has one.
    static bool being_deleted(const std::string& path);
    static bool any_in_flight();
    // The same two steps for an aside file that no object holds (a leftover,
    // see above): 0 or the errno.
    static int put_back(const std::string& aside_path, const std::string& path);
    static int remove(const std::string& aside_path);

private:
    // Ends the step of remove or put_back with its result.
    int settle(int error);

    std::string path_;
    std::string aside_;
    bool decided_ = false;
};
