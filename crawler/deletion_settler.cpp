/*
 * Settles the deletion journal's leftover records from earlier runs. at_start takes the leftovers
 * and reads the library's media paths once. For each record inside a share, it asks whether a
 * MEDIA row still lists the path, then passes that answer to settle. settle runs
 * file_set_aside::settle, logs the outcome, and either ends the record or leaves it in the journal
 * when the outcome is kept. Records are counted as left and not settled when the paths or the
 * lookup cannot be read.
 */
#include "crawler/deletion_settler.h"

#include <cstring>
#include <optional>
#include <vector>

#include "library/CppSQLite3Exception.h"
#include "library/database_statement.h"
#include "library/media_database.h"
#include "library/media_path.h"
#include "runtime/logger.h"
#include "utils/path_utils.h"

namespace {

// Whether the path lies inside one of the media paths' folders.
bool inside_a_share(const std::string& path, const std::vector<media_path>& paths) {
    for (const media_path& p : paths) {
        const std::string folder = with_trailing_separator(p.path);
        // The path must be strictly longer than the folder string and begin with it. So the share
        // folder itself never counts, and "/music/" matches "/music/a.mp3" but not
        // "/musicals/a.mp3".
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) {
            return true;
        }
    }
    return false;
}

// Whether a MEDIA row lists the path; none when the library cannot say.
std::optional<bool> listed(media_database& db, const std::string& path) {
    try {
        // Only whether a row exists matters, so one row is enough. A failed query gives none
        // rather than false, so the record waits instead of being treated as committed.
        database_statement st(db.get_statement("select ID from MEDIA where FILEPATH=? and FILENAME=? limit 1"));
        st->bind(1, media_folder_of(path));
        st->bind(2, path_file_name(path));
        CppSQLite3Query q = st->execQuery();
        return !q.eof();
    } catch (const CppSQLite3Exception& e) {
        LOG_VERBOSE << "Could not look " << path << " up in the library: " << e.errorMessage();
        return std::nullopt;
    }
}

}  // namespace

file_set_aside::outcome deletion_settler::settle(const deletion_record& record, bool is_listed) {
    int error = 0;
    const file_set_aside::outcome done = file_set_aside::settle(record, is_listed, error);
    switch (done) {
        case file_set_aside::outcome::put_back:
            LOG_INFO << "Put " << record.path << " back: its deletion did not complete";
            break;
        case file_set_aside::outcome::removed:
            LOG_INFO << "Removed " << record.aside_path() << ", left by a deletion that did not complete";
            break;
        case file_set_aside::outcome::gone:
            break;
        case file_set_aside::outcome::not_ours:
            LOG_WARN << "Left " << record.aside_path()
                     << " as it is: it is not the file that a deletion set aside there";
            break;
        case file_set_aside::outcome::kept:
            LOG_WARN << "Could not settle " << record.aside_path()
                     << ", left by a deletion that did not complete: " << std::strerror(error)
                     << " (tried again when its folder is crawled)";
            // The kept record goes back to the journal and returns early, skipping end, so a later
            // crawl or start can try again.
            journal_.leave(record.id);
            return done;
    }
    // Every other outcome, gone included, ends the record.
    journal_.end(record.id);
    return done;
}

deletion_settler::counts deletion_settler::at_start(media_database& db) {
    counts n;
    const std::vector<deletion_record> records = journal_.take_leftovers();
    if (records.empty()) return n;
    std::vector<media_path> paths;
    const bool have_paths = db.get_media_paths(paths, false);
    for (const deletion_record& r : records) {
        if (!have_paths) {
            ++n.left;
            continue;
        }
        // Such a record is ended without touching its files, yet counted as left.
        if (!inside_a_share(r.path, paths)) {
            LOG_WARN << "A recorded deletion of " << r.path
                     << " was not settled: the path lies in no shared folder; its files are left as they are";
            journal_.end(r.id);
            ++n.left;
            continue;
        }
        const std::optional<bool> is_listed = listed(db, r.path);
        if (!is_listed) {
            ++n.left;
            continue;
        }
        switch (settle(r, *is_listed)) {
            case file_set_aside::outcome::put_back:
                ++n.put_back;
                break;
            case file_set_aside::outcome::removed:
                ++n.removed;
                break;
            case file_set_aside::outcome::gone:
                break;
            // not_ours and kept are counted as left.
            default:
                ++n.left;
                break;
        }
    }
    if (n.left > 0 && !have_paths) {
        LOG_WARN << "The library cannot be read now: " << n.left
                 << " files left by deletions that did not complete wait for the crawler";
    }
    return n;
}
