#pragma once
// deletion_settler: finishes or undoes the deletions of files that a run
// of this server began and did not finish (it ended between their steps:
// a crash, a kill, a power cut; utils/file_set_aside.h), from the records
// of its deletion journal (utils/deletion_journal.h) and nothing else. A
// file named like an aside file that no record names (a person's
// ".keep.mp3.korvelandine-delete-Qw3rty", another server's aside file in
// a shared folder) is never touched: it is a file like any other that no
// media kind takes.
//
// At start (at_start: the server's start calls it before anything is
// served, whatever the scan settings): the journals of runs that ended
// are taken over and each record settled against the library: where a
// MEDIA row still lists the file's path (the deletion was not committed),
// the aside file is renamed back under its name (never over a file that
// has it); where none does (it was committed), the aside file is removed.
// Only a record whose path lies inside a media path of the library (a
// share's folder) is acted on; any other is dropped with a warning and
// its files left as they are. What cannot be settled now (the folder
// cannot be reached, as on a disk that is not mounted, or the library
// cannot be read) waits: the crawler settles it when it lists the folder
// (settle, from crawler/media_crawler.cpp, with the folder's rows), else
// the next start.
//
// Log: "Put <path> back: its deletion did not complete", "Removed <aside
// path>, left by a deletion that did not complete" (info); a record left
// as it is, with why (warning).
// Any thread; one call at a time per journal.
#include <cstddef>

#include "utils/deletion_journal.h"
#include "utils/file_set_aside.h"

class media_database;

class deletion_settler {
public:
    struct counts {
        std::size_t put_back = 0;
        std::size_t removed = 0;
        std::size_t left = 0;  // not settled now, or not acted on
    };

    explicit deletion_settler(deletion_journal& journal) : journal_(journal) {}

    // See above.
    counts at_start(media_database& db);
    // One leftover whose aside file was found; `listed`: whether the
    // library lists its path. Its record ends unless it is kept.
    file_set_aside::outcome settle(const deletion_record& record, bool listed);

private:
    deletion_journal& journal_;
};
