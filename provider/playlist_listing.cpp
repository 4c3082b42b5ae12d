/*
 * Builds listings of a playlist's kept entries and keeps them in step with the disk page by page.
 * make turns the result of playlist_entries into entries, a folder index shared by every listing
 * revised from it, a state per folder and a path-sorted missing list. revised rechecks the missing
 * files, sweeps changed folders on a page from the start, then checks the page's window, building
 * a new listing through with only when a mark changed. After construction only swept_ changes,
 * claimed by compare-exchange.
 */
#include "provider/playlist_listing.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "library/media_database.h"
#include "provider/playlist_entries.h"
#include "runtime/utc_clock.h"
#include "utils/file_presence.h"

namespace {

// Room of a text in ids (8 bytes each), about.
std::size_t room_of(const std::string& text) { return (text.size() + sizeof(std::string)) / 8; }

}  // namespace

playlist_listing::playlist_listing(std::vector<int64_t> ids, std::vector<entry> entries,
                                   std::shared_ptr<const folder_index> folders, std::vector<folder_state> states,
                                   std::vector<missing_entry> missing, pt::datetime swept)
    : kept_listing(std::move(ids)),
      entries_(std::move(entries)),
      folders_(std::move(folders)),
      states_(std::move(states)),
      missing_(std::move(missing)),
      swept_(swept) {}

// An estimate in units of one id (8 bytes): uint32_t index arrays count half, texts go through
// room_of, and each listing counts the shared folder index in full.
std::size_t playlist_listing::weight() const {
    std::size_t room = ids().size() + entries_.size() * sizeof(entry) / 8 + states_.size() * sizeof(folder_state) / 8 +
                       folders_->members.size() / 2 + folders_->first.size() / 2;
    for (const std::string& path : folders_->paths) room += room_of(path);
    for (const missing_entry& m : missing_) room += 1 + room_of(m.path);
    return room;
}

// changed_ms is read as milliseconds after the Unix epoch: a folder changed 1500 ms before now is
// not settled (under 2000), so later sweeps recheck it even with the same stamp.
playlist_listing::folder_state playlist_listing::state_of(const folder_stamp& stamp, pt::datetime now) {
    // A stamp of an error is as settled as a folder can be: it changes when
    // the folder comes.
    const bool settled =
        stamp.error != 0 ||
        now - (unix_epoch_datetime + static_cast<pt::datetime>(stamp.changed_ms())) >= folder_settle_ms;
    return folder_state{stamp, settled};
}

std::vector<int64_t> playlist_listing::listed_ids(const std::vector<entry>& entries) {
    std::vector<int64_t> ids;
    std::size_t listed = 0;
    for (const entry& e : entries) listed += e.present ? 1 : 0;
    ids.reserve(listed);
    for (const entry& e : entries) {
        if (e.present) ids.push_back(e.row_id);
    }
    return ids;
}

std::shared_ptr<const playlist_listing> playlist_listing::make(const std::vector<child_entry>& rows,
                                                               const playlist_entries& found,
                                                               const std::vector<bool>& kept, pt::datetime now) {
    std::vector<entry> entries;
    entries.reserve(static_cast<std::size_t>(std::count(kept.begin(), kept.end(), true)));
    std::vector<missing_entry> missing;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // rows, found's vectors and kept share the index k, so each must hold at least rows.size()
        // items.
        if (!kept[k]) continue;
        const bool present = found.present[k] != 0;
        // missing takes the number in the filtered entries, not k: with kept {true,false,true} the
        // third row becomes entry 1.
        if (!present) missing.push_back(missing_entry{static_cast<uint32_t>(entries.size()), found.paths[k]});
        entries.push_back(entry{rows[k].row_id, found.folder[k], present});
    }
    // Sorting by path puts equal paths and a folder's files together, so revised asks the disk
    // once per distinct path; stable keeps entry order among equal paths.
    std::stable_sort(missing.begin(), missing.end(),
                     [](const missing_entry& a, const missing_entry& b) { return a.path < b.path; });
    // The entries of each folder, by counting.
    auto folders = std::make_shared<folder_index>();
    folders->paths = found.folders;
    // Each entry is counted at folder+1 and the running sum below turns counts into starts:
    // entries in folders 1,0,1 give counts {0,1,2}, then starts {0,1,3}.
    folders->first.assign(found.folders.size() + 1, 0);
    for (const entry& e : entries) {
        if (e.folder != playlist_entries::no_folder) ++folders->first[e.folder + 1];
    }
    for (std::size_t f = 1; f < folders->first.size(); ++f) folders->first[f] += folders->first[f - 1];
    folders->members.resize(folders->first.back());
    {
        // Filling in entry order keeps each folder's members ascending, giving members {1,0,2} in
        // that example; entries with no folder are in no range.
        std::vector<uint32_t> next(folders->first.begin(), folders->first.end() - 1);
        for (uint32_t n = 0; n < entries.size(); ++n) {
            if (entries[n].folder != playlist_entries::no_folder) folders->members[next[entries[n].folder]++] = n;
        }
    }
    std::vector<folder_state> states;
    states.reserve(found.stamps.size());
    for (const folder_stamp& stamp : found.stamps) states.push_back(state_of(stamp, now));
    std::vector<int64_t> ids = listed_ids(entries);
    return std::shared_ptr<const playlist_listing>(new playlist_listing(
        std::move(ids), std::move(entries), std::move(folders), std::move(states), std::move(missing), now));
}

std::shared_ptr<const playlist_listing> playlist_listing::with(
    const std::vector<std::pair<uint32_t, std::string>>& now_missing, const std::vector<uint32_t>& now_present,
    const std::vector<std::pair<uint32_t, folder_state>>& stamped, pt::datetime swept) const {
    std::vector<entry> entries = entries_;
    for (const auto& m : now_missing) entries[m.first].present = false;
    for (const uint32_t n : now_present) entries[n].present = true;
    std::vector<folder_state> states = states_;
    for (const auto& s : stamped) states[s.first] = s.second;
    std::vector<missing_entry> missing;
    missing.reserve(missing_.size() + now_missing.size());
    // An old missing entry stays only while still unmarked, so entries in now_present drop out
    // here.
    for (const missing_entry& m : missing_) {
        if (!entries[m.entry].present) missing.push_back(m);
    }
    for (const auto& m : now_missing) missing.push_back(missing_entry{m.first, m.second});
    std::stable_sort(missing.begin(), missing.end(),
                     [](const missing_entry& a, const missing_entry& b) { return a.path < b.path; });
    std::vector<int64_t> ids = listed_ids(entries);
    return std::shared_ptr<const playlist_listing>(new playlist_listing(std::move(ids), std::move(entries), folders_,
                                                                        std::move(states), std::move(missing), swept));
}

std::shared_ptr<const playlist_listing> playlist_listing::revised(
    const std::shared_ptr<const playlist_listing>& listing, media_database& db, int64_t start, int64_t count,
    pt::datetime now) {
    const playlist_listing& l = *listing;
    std::vector<std::pair<uint32_t, std::string>> now_missing;
    std::vector<uint32_t> now_present;
    std::vector<std::pair<uint32_t, folder_state>> stamped;
    file_presence disk;

    // On a page from the start, once in a while: the folders whose stamp
    // changed (stamped first, then their files looked at).
    const std::vector<std::string>& folders = l.folders_->paths;
    pt::datetime swept = l.swept_.load();
    // A reader that loses the compare-exchange gets the stored time in swept and skips the sweep;
    // the test on now < swept also sweeps when the clock went back.
    if (start <= 0 && !folders.empty() && (now < swept || now - swept >= sweep_interval_ms) &&
        l.swept_.compare_exchange_strong(swept, now)) {
        swept = now;
        std::vector<int64_t> rows;  // of the entries there in those folders
        for (uint32_t f = 0; f < folders.size(); ++f) {
            const folder_stamp stamp = folder_stamp::of(folders[f]);
            // A folder is skipped only when its stamp is unchanged and it was settled.
            if (stamp == l.states_[f].stamp && l.states_[f].settled) continue;
            stamped.emplace_back(f, state_of(stamp, now));
            for (uint32_t m = l.folders_->first[f]; m < l.folders_->first[f + 1]; ++m) {
                const entry& e = l.entries_[l.folders_->members[m]];
                if (e.present) rows.push_back(e.row_id);
            }
        }
        if (!rows.empty()) {
            // Sorted and unique, the ids reach the database once each, and lower_bound below finds
            // a row's place in paths, read as paths[r] for rows[r].
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            std::vector<std::string> paths;
            if (!db.get_row_paths(rows, paths)) return nullptr;
            std::unordered_map<int64_t, bool> there;
            there.reserve(rows.size());
            for (std::size_t r = 0; r < rows.size(); ++r) there[rows[r]] = disk.exists(paths[r]);
            for (const auto& s : stamped) {
                const uint32_t f = s.first;
                for (uint32_t m = l.folders_->first[f]; m < l.folders_->first[f + 1]; ++m) {
                    const uint32_t n = l.folders_->members[m];
                    const entry& e = l.entries_[n];
                    // Only entries still present can become missing here; the next pass rechecks
                    // those already missing.
                    if (e.present && !there.at(e.row_id)) {
                        now_missing.emplace_back(
                            n, paths[static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), e.row_id) -
                                                              rows.begin())]);
                    }
                }
            }
        }
    }
    // Every missing file, in the order of its path (a folder's together).
    {
        const missing_entry* previous = nullptr;
        bool back = false;
        for (const missing_entry& m : l.missing_) {
            // Equal paths are neighbours in missing_, so two entries of "/m/a.mp3" cost one exists
            // call and come back together.
            if (previous == nullptr || m.path != previous->path) back = disk.exists(m.path);
            previous = &m;
            if (back) now_present.push_back(m.entry);
        }
    }
    std::shared_ptr<const playlist_listing> current = listing;
    if (!now_missing.empty() || !now_present.empty() || !stamped.empty()) {
        current = l.with(now_missing, now_present, stamped, swept);
    }
    // The window's own files, until all of them are there.
    for (;;) {
        const std::vector<int64_t>& ids = current->ids();
        // The ids are copied because current may be replaced below.
        const auto [first, last] = page_window(start, count, static_cast<int64_t>(ids.size()));
        const std::vector<int64_t> window(ids.begin() + first, ids.begin() + last);
        std::vector<std::string> paths;
        if (!db.get_row_paths(window, paths)) return nullptr;
        std::unordered_map<int64_t, std::string> gone;
        for (std::size_t i = 0; i < window.size(); ++i) {
            // Keyed by row id, since a playlist may list one row in several entries; each present
            // entry of that row is marked below.
            if (!disk.exists(paths[i])) gone.emplace(window[i], paths[i]);
        }
        // Each round marks at least one present entry missing, so ids shrink and the loop ends, at
        // worst with an empty window; with 2 of 10 window files gone, the next window takes 2
        // later ids instead.
        if (gone.empty()) return current;
        now_missing.clear();
        for (uint32_t n = 0; n < current->entries_.size(); ++n) {
            const entry& e = current->entries_[n];
            if (!e.present) continue;
            const auto it = gone.find(e.row_id);
            if (it != gone.end()) now_missing.emplace_back(n, it->second);
        }
        current = current->with(now_missing, {}, {}, current->swept_.load());
    }
}
