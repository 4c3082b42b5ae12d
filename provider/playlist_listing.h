#pragma once
// The entries of a playlist file as a client pages through them, kept
// between pages (listing_cache) with what the disk said of their files, so
// that a page costs a page and every page agrees with the disk.
//
// It holds every entry that names a row (playlist_entries) and that the
// client's filter keeps, each marked there or missing by its file; the ids
// it lists are those of the entries whose file is there. Before a page is
// served from it (revised):
//   - each missing entry's file is looked at again (one call for a folder
//     that is not there: a disk unplugged costs one per folder), so that a
//     file that comes back is listed again at once;
//   - on a page from the start (a client opening the playlist, or starting
//     a walk of it), at most once per sweep_interval_ms, every folder of
//     the entries is looked at (its stamp, utils/folder_stamp.h): the files
//     of a folder whose stamp changed, or had changed shortly before it was
//     taken (folder_settle_ms, the tick of a file system's clock), are
//     looked at again;
//   - the files of the page's own entries are looked at (the row paths of
//     its window); one that is gone is marked missing and the window taken
//     again, until every file of the window is there.
// A listing whose entries changed is not changed in place: revised returns
// another one, which the caller keeps in its place (listing_cache::replace).
//
// What a page cannot know before its sweep, or between sweeps: a file gone
// from a folder whose stamp stays (a file behind a link, whose target went)
// still counts in the total until a page shows it; a missing file behind a
// link is seen when it comes back, as every missing file.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/child_entry.h"
#include "provider/kept_listing.h"
#include "runtime/datetime.h"
#include "utils/folder_stamp.h"

class media_database;
struct playlist_entries;

class playlist_listing : public kept_listing {
public:
    // How often the folders of a listing are looked at, at most.
    static constexpr pt::datetime sweep_interval_ms = 1000;
    // How long before its stamp a folder must have changed last for the
    // stamp to be trusted.
    static constexpr pt::datetime folder_settle_ms = 2000;

    // The entries found (what the disk said of them, in file order; their
    // rows, taken out of found.rows, in `rows`) that the filter keeps
    // (kept[k] for rows[k]), looked at `now`.
    static std::shared_ptr<const playlist_listing> make(const std::vector<child_entry>& rows,
                                                        const playlist_entries& found, const std::vector<bool>& kept,
                                                        pt::datetime now);

    // The listing as the disk has it for a page of start and count (count
    // 0: to the end) at `now`: `listing` itself when nothing changed, else
    // a new listing. The window's paths are the row paths read from db
    // (inside the page's read transaction). Null on a database error.
    static std::shared_ptr<const playlist_listing> revised(const std::shared_ptr<const playlist_listing>& listing,
                                                           media_database& db, int64_t start, int64_t count,
                                                           pt::datetime now);

    std::size_t weight() const override;

private:
    struct entry {
        int64_t row_id;
        uint32_t folder;  // playlist_entries::no_folder: none
        bool present;
    };
    // The folders of the entries, as made, shared by the listings revised
    // from one another: their paths and the entries in each.
    struct folder_index {
        std::vector<std::string> paths;
        std::vector<uint32_t> first;    // where each folder's entries start in members (and the end)
        std::vector<uint32_t> members;  // entry numbers, folder by folder
    };
    struct folder_state {
        folder_stamp stamp;
        bool settled;  // it had not changed for folder_settle_ms when stamped
    };
    // An entry whose file is missing, with the path to look at.
    struct missing_entry {
        uint32_t entry;
        std::string path;
    };

    playlist_listing(std::vector<int64_t> ids, std::vector<entry> entries, std::shared_ptr<const folder_index> folders,
                     std::vector<folder_state> states, std::vector<missing_entry> missing, pt::datetime swept);
    // A listing with these entries marked (present or missing), the folders
    // of `stamped` given their new states; paths: those of entries now
    // missing, by entry number.
    std::shared_ptr<const playlist_listing> with(const std::vector<std::pair<uint32_t, std::string>>& now_missing,
                                                 const std::vector<uint32_t>& now_present,
                                                 const std::vector<std::pair<uint32_t, folder_state>>& stamped,
                                                 pt::datetime swept) const;
    static folder_state state_of(const folder_stamp& stamp, pt::datetime now);
    static std::vector<int64_t> listed_ids(const std::vector<entry>& entries);

    std::vector<entry> entries_;
    std::shared_ptr<const folder_index> folders_;
    std::vector<folder_state> states_;
    std::vector<missing_entry> missing_;  // by entry number
    // When the folders were last looked at (taken by the reader that looks).
    mutable std::atomic<pt::datetime> swept_;
};
