/*
 * Runs the video rescan thread: it reads every stored item of its object type through its own
 * connection, probes each video again, and writes back the probed columns only when the new probe
 * differs from the stored row. Each database step goes through despite_locks, which reruns it
 * under lock_wait while another program holds the file or a statement was refused for a lock, and
 * gives up on any other failure or on the stop signal. The stop signal is also checked between
 * items, and cleanup closes the connection once execute returns.
 */
#include "crawler/media_scanner.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

#include "library/media_columns.h"
#include "library/media_database_errors.h"
#include "library/sql_quote.h"
#include "metadata/media_parser.h"
#include "runtime/logger.h"

namespace {

// Compares the same thirteen values that write_probed_columns writes, so a change in any one of
// them, say a frame rate going from 25 to 29.97, makes the whole row be written.
bool same_probe(const media_item& a, const media_item& b) {
    return a.duration == b.duration && a.width == b.width && a.height == b.height && a.video_codec == b.video_codec &&
           a.video_bitrate == b.video_bitrate && a.bits_per_pixel == b.bits_per_pixel &&
           a.frames_per_second == b.frames_per_second && a.audio_bitrate == b.audio_bitrate &&
           a.channels == b.channels && a.sample_rate == b.sample_rate && a.bits_per_sample == b.bits_per_sample &&
           a.audio_codec == b.audio_codec && a.dynamic_range == b.dynamic_range;
}

}  // namespace

// db_ is declared before lock_wait_, so it exists when the wait is built; the wait pauses through
// relax and ends once the thread is signalled.
media_scanner::media_scanner(int32_t type)
    : pt::thread(false),
      type_(type),
      lock_wait_(
          db_, [this](int ms) { return relax(ms) || get_signaled(); },
          "The video rescan waits for the lock on the media database", "The video rescan goes on") {
    // A wait of the connection for a lock ends when the scanner is asked to
    // stop.
    db_.connection().set_give_up([this] { return get_signaled(); });
}

// Joining here lets a running probe or SQLite call finish before db_ is destroyed.
media_scanner::~media_scanner() {
    signal();
    waitfor();
}

void media_scanner::execute() {
    pt::set_thread_name("media_scanner");
    pt::set_lowest_priority();
    std::vector<media_item> items;
    const auto read = [&] {
        // A refused read is run again whole, so the list from the earlier try is dropped first.
        items.clear();
        return db_.schema_servable() && db_.search_media(type_, {}, {}, {}, items);
    };
    if (!despite_locks(read)) return;
    for (media_item& item : items) {
        if (get_signaled()) break;
        // Items of any other type are read but never probed or written.
        if (type_ != object_type_video) continue;
        LOG_VERBOSE << "Rescanning video properties of " << item.path;
        // parse_video changes the item in place, so the stored values are kept here for the
        // comparison.
        const media_item before = item;
        media_parser::parse_video(item);
        if (same_probe(before, item)) continue;
        // A row deleted meanwhile updates nothing, so the step counts as failed rather than locked
        // and is neither retried nor counted.
        if (despite_locks([&] { return write_probed_columns(item); })) rewritten_.fetch_add(1);
    }
}

bool media_scanner::despite_locks(const std::function<bool()>& step) {
    return lock_wait_.run(
        [&] {
            if (step()) return lock_wait::done;
            // A step counts as locked only when the connection reports a refused lock or the
            // schema cannot be served yet; the true argument keeps the wait going until no other
            // program holds the file.
            return db_.connection().lock_refused() || !db_.schema_servable() ? lock_wait::locked : lock_wait::failed;
        },
        true);
}

void media_scanner::cleanup() { db_.close(); }

bool media_scanner::write_probed_columns(const media_item& item) {
    try {
        // Reals in the "C" locale (never "29,97"); a value that is not
        // finite has no SQL literal and is stored as 0.
        std::ostringstream sql;
        sql.imbue(std::locale::classic());
        auto real = [](double d) { return std::isfinite(d) ? d : 0.0; };
        sql << "update MEDIA set DURATION=" << item.duration << ", WIDTH=" << item.width << ", HEIGHT=" << item.height
            << ", AUDIO_CODEC=" << sql_quote(item.audio_codec) << ", AUDIO_BITRATE=" << real(item.audio_bitrate)
            << ", NUM_CHANNELS=" << item.channels << ", SAMPLE_RATE=" << item.sample_rate
            << ", BITS_PER_SAMPLE=" << item.bits_per_sample << ", VIDEO_CODEC=" << sql_quote(item.video_codec)
            << ", VIDEO_BITRATE=" << real(item.video_bitrate) << ", BITS_PER_PIXEL=" << item.bits_per_pixel
            << ", FRAMES_PER_SECOND=" << real(item.frames_per_second)
            << ", DYNAMIC_RANGE=" << sql_quote(dynamic_range_text(item.dynamic_range)) << " where ID=" << item.row_id
            << ";";
        // Succeeds only when the UPDATE changed a row: zero rows means no row has this id any
        // more.
        return db_.connection().execDML(sql.str()) > 0;
    }
    MEDIA_DB_CATCH(return false)
}
