// The server operations on lyrics, movie database ids and thumbnails
// (server_operations.h).
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/url.h"
#include "imaging/CkrImage.h"
#include "imaging/CkrImageLoader.h"
#include "library/media_database.h"
#include "media_types/file_type.h"
#include "online/lyrics.h"
#include "online/moviedb_utils.h"
#include "online/picture_download.h"
#include "provider/media_provider.h"
#include "provider/thumbnail_provider.h"
#include "provider/thumbnailer.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/container.h"
#include "sdk/object_id_path.h"
#include "sdk/upnp_download_info.h"
#include "sdk/video_names.h"
#include "server/server_context.h"
#include "server/server_operations.h"
#include "utils/str_utils.h"

namespace {

// The last element of an object id; false for a malformed or empty id.
bool last_element(const std::string& id, object_id& out) {
    object_id_path path;
    // An id that does not parse and one with no elements both give false, leaving out untouched.
    if (!object_id_path::try_parse(id, path) || path.empty()) return false;
    out = path.last();
    return true;
}

// A picture's bytes made into a stored thumbnail, as the thumbnailer makes
// them (fitted into 512 x 512; JPEG, PNG for a PNG picture). An empty record
// for bytes that are no picture.
thumbnail_data make_user_thumbnail(const std::string& bytes, int& format) {
    // The loader gets the thumbnail side as its size bound; a null image means the bytes decode as
    // no picture.
    std::unique_ptr<CkrImage> image(LoadImageFromMemory(bytes.data(), bytes.size(), thumbnail_side));
    if (!image) return thumbnail_data();
    // The chosen format goes back to the caller: PNG stays PNG, and every other input becomes
    // JPEG.
    format = image->file_format == IFF_PNG ? IFF_PNG : IFF_JPEG;
    return make_thumbnail_data(prepare_thumbnail_image(std::move(image), format), format);
}

// Reads a whole regular file of at most `limit` bytes.
bool read_small_file(const std::string& path, int64_t limit, std::vector<unsigned char>& out) {
    struct stat st {};
    // Missing paths, directories and other non-regular files, empty files and files above the
    // limit are refused before any buffer is allocated; e.g. a 0-byte cover gives false.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > limit) return false;
    std::ifstream in(path, std::ios::binary);
    out.resize(static_cast<std::size_t>(st.st_size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A short read, as when the file shrank after stat, gives false even though out was already
    // sized from stat.
    return in.gcount() == static_cast<std::streamsize>(out.size());
}

// The request without its If-Modified-Since while an operation runs: a
// thumbnail read on the way must never end the request with 304.
class without_if_modified_since {
public:
    explicit without_if_modified_since(http_request& request) : request_(request) {
        // The lookup uses the lower-case key, so the header map is expected to hold names in that
        // form.
        auto it = request_.headers.find("if-modified-since");
        if (it == request_.headers.end()) return;
        saved_ = it->second;
        had_ = true;
        // Removed rather than emptied, so the request behaves as if the client never sent the
        // header.
        request_.headers.erase(it);
    }
    ~without_if_modified_since() {
        // Restored on every exit, including stack unwinding from an exception thrown while the
        // header was hidden.
        if (had_) request_.headers["if-modified-since"] = saved_;
    }
    without_if_modified_since(const without_if_modified_since&) = delete;
    without_if_modified_since& operator=(const without_if_modified_since&) = delete;

private:
    http_request& request_;
    std::string saved_;
    bool had_ = false;
};

}  // namespace

// --- lyrics and movie database ids --------------------------------------------------

bool get_lyrics(server_context& context, const std::string& id, media_item& item, lyrics& out) {
    // The item comes through the provider, so without a running ContentDirectory no lyrics are
    // found.
    if (!get_media_object(context, id, item)) return false;
    const auto cfg = configuration::get();
    // Lyrics already stored beside the media in the configured form win; the online search runs
    // only when none are found.
    out = read_lyrics(item.path, cfg->general.save_lyrics_type);
    if (!out.text.empty()) return true;
    // The online search needs downloading enabled and a known artist and title; e.g. a track
    // without tags stops here with false.
    if (!cfg->general.download_lyrics || item.artist.empty() || item.title.empty()) return false;
    out = search_lyrics_online(item.artist, item.title, cfg->navigation.mute_prefixes);
    if (out.text.empty()) return false;
    // The mode decides the modified flag: cleared when saving is off or the save succeeded, left
    // set in confirm mode or when the save failed.
    switch (cfg->general.save_lyrics_mode) {
        case save_lyrics_no:
            out.modified = false;
            break;
        case save_lyrics_yes:
            if (out.modified && save_lyrics(item.path, out.text, cfg->general.save_lyrics_type)) out.modified = false;
            break;
        default:  // confirm: the page asks
            break;
    }
    return true;
}

std::string get_moviedb_id(const std::string& id, const std::string& language) {
    object_id last;
    // Reads the library directly, so it works without a running server; a stored id is returned
    // without any search.
    if (!last_element(id, last)) return std::string();
    media_database db;
    if (!open_library(db)) return std::string();
    media_item item;
    if (!db.get_media(last.number, item)) return std::string();
    if (!item.moviedb_id.empty()) return item.moviedb_id;
    const std::string found =
        moviedb_search_id(item.title, video_season(item.path), video_episode(item.path), language);
    if (found.empty()) return std::string();
    // The found id is written to the row, so the next call returns it without searching.
    db.update_media_field(item, "MEDIA.MOVIEDB_ID", found);
    return found;
}

bool set_moviedb_id(server_context& context, const std::string& id, const std::string& media_type,
                    const std::string& moviedb_id, int season, int episode, const std::string& language) {
    object_id last;
    if (!last_element(id, last)) return false;
    std::string encoded;
    {
        // Scoped so this library connection closes before set_thumbnail_from_url opens its own.
        media_database db;
        if (!open_library(db)) return false;
        media_item item;
        if (!db.get_media(last.number, item)) return false;
        // A season or episode below 1 means not given: it is taken from the file path instead.
        if (season < 1) season = video_season(item.path);
        if (episode < 1) episode = video_episode(item.path);
        encoded = moviedb_encode_id(media_type, moviedb_id, season, episode);
        // An empty encoding or a failed row update ends with false before any thumbnail is
        // touched.
        if (encoded.empty() || !db.update_media_field(item, "MEDIA.MOVIEDB_ID", encoded)) return false;
    }
    const std::string poster = moviedb_cover_url(encoded, language);
    // With a poster its picture becomes the user thumbnail; without one any user thumbnail of the
    // item is removed. Neither step changes the true returned below.
    if (!poster.empty()) {
        set_thumbnail_from_url(context, id, poster);
    } else {
        delete_user_thumbnail(id);
    }
    return true;
}

// --- thumbnails -----------------------------------------------------------------------

bool restore_default_thumbnail(server_context& context, http_request_context& ctx, const std::string& id) {
    if (context.provider == nullptr) return false;
    object_id last;
    // A malformed id counts as done: there is nothing to restore.
    if (!last_element(id, last)) return true;
    if (last.kind != object_id::kind_container) {
        // Media items lose their user thumbnail; ids of other kinds report success with nothing
        // changed.
        return last.kind != object_id::kind_media || delete_user_thumbnail(id);
    }
    media_database db;
    if (!open_library(db)) return false;
    container row;
    // A container unknown to the library is also treated as done.
    if (!db.get_container(last.number, row, false)) return true;
    if (!db.clear_container_thumbnail(last.number)) return false;
    // Made again by the container's own kind and stored.
    const thumbnail_data rebuilt =
        thumbnail_provider(db).get_container_thumbnail(last.number, row.type, thumbnail_provider::build_and_store, 0);
    if (rebuilt.has_data()) {
        // The rebuilt picture's modification time is checked against the request's
        // If-Modified-Since with the configured cache age.
        ctx.request().check_not_modified(rebuilt.last_modification, configuration::get()->general.thumb_cache_max_age);
    }
    return true;
}

bool set_thumbnail_from_album(server_context& context, http_request_context& ctx, const std::string& id,
                              const std::string& other_object_id) {
    media_provider* provider = context.provider;
    if (provider == nullptr) return false;
    object_id last;
    // Only a container can take another object's picture.
    if (!last_element(id, last) || last.kind != object_id::kind_container) return false;

    upnp_download_info info;
    try {
        // The other object's thumbnail is read as a client request would be, with the default
        // profile and without the header; any HTTP error gives false.
        without_if_modified_since plain(ctx.request());
        provider->get_thumbnail_info(ctx, "", other_object_id, info);
    } catch (const http_exception&) {
        return false;
    }
    std::string mime_type = info.mime_type;
    std::vector<unsigned char> bytes;
    if (info.kind == upnp_download_info::memory) {
        bytes = std::move(info.block);
    } else if (info.kind == upnp_download_info::file) {
        // A picture that is a file (a folder's cover): its bytes.
        if (!read_small_file(info.send_path, max_picture_download, bytes)) return false;
        // A file picture without a MIME type gets one looked up from its path.
        if (mime_type.empty()) mime_type = get_mime_type(info.send_path);
    }
    // Nothing to store, or no type to store it under, gives false.
    if (bytes.empty() || mime_type.empty()) return false;

    media_database db;
    if (!open_library(db)) return false;
    container row;
    // The target container must still exist in the library before its thumbnail is replaced.
    if (!db.get_container(last.number, row, false)) return false;
    return db.set_container_thumbnail(last.number, true, mime_type, bytes.data(), bytes.size());
}

bool set_thumbnail_from_url(server_context& context, const std::string& id, const std::string& address,
                            target_scope scope) {
    if (context.provider == nullptr) return false;
    object_id last;
    if (!last_element(id, last)) return false;
    // Only containers and media items hold thumbnails; every other kind gives false.
    if (last.kind != object_id::kind_container && last.kind != object_id::kind_media) return false;

    // Only web addresses, size- and time-limited (download_picture's rules):
    // no local files or other protocols through here.
    std::string bytes;
    // A failed download is logged and gives false, with the stored thumbnail left untouched.
    if (!download_picture(address, bytes, scope)) {
        LOG_WARN << "Could not fetch the thumbnail picture for " << id;
        return false;
    }
    int format = IFF_JPEG;
    // The downloaded bytes are decoded and re-encoded like a generated thumbnail; undecodable
    // content yields an empty record.
    const thumbnail_data record = make_user_thumbnail(bytes, format);
    if (!record.has_data()) {
        LOG_WARN << "The thumbnail address for " << id << " gave no picture";
        return false;
    }

    // Only now, with the new picture in hand, is the old one replaced.
    media_database db;
    if (!open_library(db)) return false;
    // Containers and media items store their thumbnails through different library calls, and each
    // first checks that its row exists.
    if (last.kind == object_id::kind_container) {
        container row;
        if (!db.get_container(last.number, row, false)) return false;
        return db.set_container_thumbnail(last.number, true, record.mime_type, record.data.data(), record.data.size());
    }
    media_item item;
    if (!db.get_media(last.number, item)) return false;
    return db.save_thumbnail(last.number, true, record.mime_type, record.data.data(), record.data.size());
}

bool delete_user_thumbnail(const std::string& id) {
    object_id last;
    // A malformed id counts as done, since nothing can be deleted for it.
    if (!last_element(id, last)) return true;
    media_database db;
    // The row is picked by the last element's number alone, whatever its kind; false when the
    // library cannot be opened or the delete fails.
    return open_library(db) && db.delete_thumbnail(last.number);
}
