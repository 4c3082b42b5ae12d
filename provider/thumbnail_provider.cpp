/*
 * Reads, builds and stores thumbnails over the caller's media_database. An item request reads the
 * stored thumbnail with read_item_thumbnail and, when nothing usable is stored, builds one with
 * create_thumbnail and passes it to save_thumbnail. A container request checks the CONTAINER row's
 * time and stored picture, and otherwise falls to build_container_thumbnail. For albums, that
 * reuses the first item's thumbnail; for artists, it downloads a picture or fans out album covers.
 * save_thumbnail is where this code writes a thumbnail, and it writes only for a nonzero id with
 * general/cache_thumbnails set.
 */
#include "provider/thumbnail_provider.h"

#include <memory>
#include <vector>

#include "imaging/CkrImageLoader.h"
#include "imaging/picture_effects.h"
#include "library/media_database.h"
#include "media_types/file_type.h"
#include "provider/thumbnailer.h"
#include "runtime/logger.h"
#include "sdk/config_values.h"
#include "sdk/configuration.h"
#include "sdk/object_type.h"

namespace {

// A zero time on either side never counts as not modified. Example: stored 100 with since 100
// gives true; with since 99 it gives false.
bool not_modified(int64_t stored, int64_t if_modified_since) {
    return stored != 0 && if_modified_since != 0 && stored <= if_modified_since;
}

}  // namespace

thumbnail_data make_thumbnail_data(std::unique_ptr<CkrImage> image, int format) {
    thumbnail_data record;
    if (!image) return record;
    // A failed encode may leave partial bytes, so they are cleared to keep has_data false and the
    // record empty.
    if (!SaveImageToMemory(image.get(), record.data, format)) {
        record.data.clear();
        return record;
    }
    record.mime_type = image_mime_type(format);
    return record;
}

thumbnail_data thumbnail_provider::read_item_thumbnail(const media_item& item, int64_t if_modified_since) {
    thumbnail_data record;
    std::string mime_type;
    int64_t stored = 0;
    // Without a stored row the empty record goes back, sending get_item_thumbnail on to building.
    if (!db_.get_thumbnail_info(item.row_id, mime_type, stored)) return record;
    record.mime_type = mime_type;
    record.last_modification = stored;
    // The bytes are skipped only when the stored time is nonzero and not later than
    // if_modified_since; with if_modified_since 0 they are always read.
    if (stored == 0 || stored > if_modified_since) db_.get_thumbnail_data(item.row_id, record.data);
    return record;
}

thumbnail_data thumbnail_provider::get_item_thumbnail(const media_item& item, int64_t if_modified_since, bool store) {
    thumbnail_data record = read_item_thumbnail(item, if_modified_since);
    // This is the 304 case: the stored MIME type and time go out without bytes.
    if (not_modified(record.last_modification, if_modified_since)) {
        record.data.clear();
        return record;
    }
    if (record.has_data()) return record;

    if (item.path.empty()) return thumbnail_data();
    const bool video = item.type == object_type_video;
    std::string moviedb_id = video ? item.moviedb_id : std::string();
    // Format 2 is the starting value; create_thumbnail may change it to PNG (3).
    int format = 2;
    std::unique_ptr<CkrImage> image = create_thumbnail(item.path, item.type, format, moviedb_id);
    if (!image) return thumbnail_data();
    record = make_thumbnail_data(std::move(image), format);
    if (!record.has_data()) return thumbnail_data();
    // With store false the id passed is 0, and save_thumbnail then stores nothing.
    save_thumbnail(record, store ? item.row_id : 0, format, false, false);
    // create_thumbnail sets moviedb_id only when a poster came out; the row is written only when
    // that id differs from the item's.
    if (video && moviedb_id != item.moviedb_id) db_.update_media_field(item, "MOVIEDB_ID", moviedb_id);
    return record;
}

thumbnail_data thumbnail_provider::get_container_thumbnail(int64_t container_id, int container_type, int mode,
                                                           int64_t if_modified_since) {
    container row;
    if (!db_.get_container(container_id, row, false)) return thumbnail_data();
    if (mode == use_stored) {
        const int64_t stored = row.last_modification;
        if (not_modified(stored, if_modified_since)) {
            thumbnail_data record;
            record.mime_type = row.mime_type;
            record.last_modification = stored;
            return record;
        }
        if (row.has_data) {
            container with_data;
            // The first read left the bytes out; they are read only now, after the time check
            // failed and the row says it has data.
            if (db_.get_container(container_id, with_data, true) && with_data.has_data && !with_data.data.empty()) {
                thumbnail_data record;
                record.mime_type = with_data.mime_type;
                record.last_modification = stored;
                record.data = std::move(with_data.data);
                return record;
            }
        }
        // Nothing stored, or the stored bytes could not be read: build in mode use_stored, which
        // also stores the result.
        return build_container_thumbnail(row, container_type, use_stored);
    }
    return build_container_thumbnail(row, container_type, mode);
}

thumbnail_data thumbnail_provider::build_container_thumbnail(const container& row, int container_type, int mode) {
    if (container_type == object_type_music_artist) {
        std::unique_ptr<CkrImage> image;
        int format = 2;
        // The download is tried only in mode use_stored; modes 1 and 2 always make the montage.
        if (mode == use_stored && configuration::get()->general.artist_thumbnail_type == artist_thumbnail_download) {
            image = download_artist_thumbnail(row.name);
            if (image) {
                format = image->file_format;
                // A downloaded picture keeps its own format (possibly PNG) through
                // prepare_thumbnail_image, and no montage is made when none is found.
                image = prepare_thumbnail_image(std::move(image), format);
            }
        } else {
            string_list albums;
            db_.get_artist_albums(row.name, albums);
            std::vector<std::unique_ptr<CkrImage>> pictures;
            for (const std::string& album : albums) {
                const int64_t first = db_.find_album_first_item(album, row.name);
                media_item item;
                if (first == -1 || !db_.get_media(first, item)) continue;
                // Each album's first item gets its thumbnail through get_item_thumbnail, built and
                // stored under that item if it is missing.
                const thumbnail_data r = get_item_thumbnail(item, 0, true);
                if (r.has_data()) {
                    std::unique_ptr<CkrImage> picture(LoadImageFromMemory(r.data.data(), r.data.size(), 0));
                    if (picture) pictures.push_back(std::move(picture));
                }
                // The loop stops once fan_count pictures are gathered; albums without a decodable
                // picture do not count toward it.
                if (pictures.size() >= static_cast<std::size_t>(fan_count)) break;
            }
            if (pictures.empty()) return thumbnail_data();
            std::vector<CkrImage*> list;
            for (const auto& p : pictures) list.push_back(p.get());
            image.reset(ComposeImageFan(list, montage_tile_side, fan_angle_step, fan_count));
            // The fan montage is always encoded as PNG (3).
            format = 3;
        }
        if (!image) return thumbnail_data();
        thumbnail_data record = make_thumbnail_data(std::move(image), format);
        if (!record.has_data()) return thumbnail_data();
        // build_only returns the picture without storing it.
        if (mode != build_only) save_thumbnail(record, row.id, format, true, false);
        return record;
    }
    if (container_type == object_type_music_album || container_type == object_type_photo_album) {
        const int64_t first = db_.find_album_first_item(row.name, row.parent);
        media_item item;
        if (first == -1 || !db_.get_media(first, item)) return thumbnail_data();
        thumbnail_data record = get_item_thumbnail(item, 0, true);
        // An album's picture is stored under its first item by get_item_thumbnail, so nothing is
        // saved under the container row here.
        return record.has_data() ? record : thumbnail_data();
    }
    return thumbnail_data();
}

void thumbnail_provider::save_thumbnail(const thumbnail_data& record, int64_t id, int format, bool is_container,
                                        bool user) {
    if (id == 0 || !configuration::get()->general.cache_thumbnails) return;
    if (is_container) {
        LOG_VERBOSE << "Saving container thumnail " << id;
        db_.set_container_thumbnail(id, user, image_mime_type(format), record.data.data(), record.data.size());
    } else {
        LOG_VERBOSE << "Saving item thumnail " << id;
        db_.save_thumbnail(id, user, image_mime_type(format), record.data.data(), record.data.size());
    }
}
