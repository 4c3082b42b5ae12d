#pragma once
// deletion_journal: the files this server set aside to delete them
// (utils/file_set_aside.h), written down and synced before each rename, so
// that after a crash the next start settles exactly the files the server
// made aside, and nothing else: a person's file of a like name, or another
// server's aside file in a shared folder, is never in it.
//
// Files: the journal folder is "<data folder>/deletions/" (0700); each run
// writes its own journal there, "run-XXXXXX.journal" (0600, six characters
// of [A-Za-z0-9]), made at its first deletion and held under an exclusive
// flock for the run's life. A second server on the same data folder
// therefore never reads the records of a deletion still under way in
// another: at start (take_leftovers) a run reads only the journals no
// living run holds, the ones a run that ended left behind, keeps them
// locked while it settles their records, and removes each once every
// record of it is settled. Servers sharing a media folder each have their
// own data folder and journal: none touches the others' aside files.
//
// Lines, each ending in "\n" and in its check (FNV-1a 64 of the line before
// " <check>", 16 lower-case hex digits):
//   "korvelandine-deletions 1 <check>"     the first line
//   "A <n> <device> <inode> <size> <modified ns> <path> <aside name> <check>"
//       the file at <path> (that inode, size and time) is about to be
//       renamed to <aside name> in its folder; written and synced before
//       the rename
//   "E <n> <check>"   the deletion n is over: its aside file removed or put
//       back (or never made). Not synced: a record whose "E" is lost is
//       found settled at the next start.
// Paths and names are escaped: '%' and every byte outside 0x21..0x7e as
// %XX. A record whose line is torn, damaged or not of this form is left
// out; a path must be absolute and plain (no empty, "." or ".." part, no
// trailing "/", at most 4096 bytes), a name one plain part of at most 255
// bytes. Reading is bounded: at most max_journals journal files, each read
// up to max_bytes, at most max_open open records in each; what lies beyond
// is left out (said in the log). What a record may make the server do is
// bounded further where it is settled (utils/file_set_aside.h: only that
// inode, under that aside name made for that path; crawler/
// deletion_settler.h: only under a share).
//
// Records in this process: begin (in flight) -> end (over), or -> leave
// (left over: the file could be neither removed nor put back, settled
// later by the crawler or at the next start). When no record of the run's
// journal is in flight or left over, the file is cut back to its first
// line; at the end of the process an empty journal is removed.
//
// One object per journal folder and process (of); every function may be
// called from any thread (one lock, held for a journal write and its sync;
// never while another lock is waited for).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct deletion_record {
    uint64_t id = 0;         // this process's number of the record
    std::string path;        // the file's own full path
    std::string aside_name;  // its aside name, in the same folder
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;

    std::string folder() const;  // with trailing "/"
    std::string name() const;    // the file's own name
    std::string aside_path() const;
};

class deletion_journal {
public:
    static constexpr std::size_t max_journals = 64;
    static constexpr std::size_t max_bytes = 4 * 1024 * 1024;
    static constexpr std::size_t max_open = 4096;

    // The journal folder of a data folder (with trailing "/").
    static std::string folder_of(const std::string& data_folder);
    // This process's journal in that folder (made at the first call).
    static deletion_journal& of(const std::string& folder);

    explicit deletion_journal(std::string folder);
    ~deletion_journal();
    deletion_journal(const deletion_journal&) = delete;
    deletion_journal& operator=(const deletion_journal&) = delete;

    const std::string& folder() const { return folder_; }

    // Writes the record and syncs it (the journal made first when the run
    // has none): 0 with record.id set, or the errno (ENOSPC or EDQUOT: the
    // disk is full) with nothing recorded.
    int begin(deletion_record& record);
    // The deletion of the record is over (its aside file gone or put back).
    void end(uint64_t id);
    // Its aside file stays: a leftover to settle later.
    void leave(uint64_t id);

    // At start: the open records of the journals that no living run holds
    // (left by runs that ended), which become this run's leftovers (end or
    // leave each once tried). A journal folder that is missing holds none.
    std::vector<deletion_record> take_leftovers();
    // The leftover whose aside file is at that path; none.
    std::optional<deletion_record> leftover_at(const std::string& aside_path) const;
    // How many leftovers wait.
    std::size_t leftovers() const;

    // The deletions under way in this process, taken at once: their files'
    // own paths and their aside paths, and `changes`, which grows at every
    // begin, end and leave.
    struct under_way {
        uint64_t changes = 0;
        std::set<std::string> paths;
        std::set<std::string> asides;
    };
    under_way now() const;
    uint64_t changes() const;
    // Whether the deletion of the file at that path is under way.
    bool being_deleted(const std::string& path) const;

private:
    struct journal_file;
    struct entry;

    // The run's own journal, made when missing; its errno.
    int own_file();
    void finish(uint64_t id, bool over);
    // Closes a journal of no open record: the run's own is cut back to its
    // first line, one taken over is removed.
    void close_settled(journal_file& file);
    void read_journal(int folder_fd, const std::string& name, std::vector<deletion_record>& out);

    const std::string folder_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<journal_file>> files_;  // the run's own (once made) and those taken over
    journal_file* own_ = nullptr;
    std::map<uint64_t, entry> entries_;
    uint64_t next_id_ = 1;
    uint64_t changes_ = 0;
};
