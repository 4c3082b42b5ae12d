/*
 * Makes thumbnail images from files. create_thumbnail chooses by media type between a picture's
 * EXIF thumbnail or scaled decode, an audio file's embedded or cover art, a video poster found
 * online, and a folder's framed picture or fan montage. Every result except a folder's then goes
 * through prepare_thumbnail_image, which fits it to thumbnail_side and settles JPEG or PNG. Every
 * decode of bytes holds a decode_slots::holder while it runs. Failures become null images:
 * exceptions are caught in create_thumbnail and download_artist_thumbnail, and step by step inside
 * picture_thumbnail.
 */
#include "provider/thumbnailer.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "imaging/CkrImageLoader.h"
#include "imaging/CkrImageT.h"
#include "imaging/image_resize.h"
#include "imaging/picture_effects.h"
#include "media_types/file_type.h"
#include "metadata/CExifFile.h"
#include "metadata/exif_orientation.h"
#include "metadata/tag_frames.h"
#include "online/image_finder.h"
#include "online/moviedb_utils.h"
#include "online/picture_download.h"
#include "provider/decode_slots.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/object_type.h"
#include "sdk/server_constants.h"
#include "sdk/video_names.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

using image_ptr = std::unique_ptr<CkrImage>;

// Decodes picture bytes at the given maximum side (0 = full size) in a
// decode slot.
image_ptr decode_bytes(const void* data, std::size_t size, int max_side) {
    // The slot is held until LoadImageFromMemory returns, and it is released when the function
    // ends.
    decode_slots::holder slot;
    return image_ptr(LoadImageFromMemory(data, size, max_side));
}

// The EXIF thumbnail of a picture file, null when there is none. Camera raw
// files may hold a large preview here, so it is decoded in a slot.
image_ptr exif_thumbnail(const std::string& path) {
    CExifFile exif;
    std::vector<unsigned char> bytes;
    // A file without an EXIF thumbnail, or with an empty one, gives null, and picture_thumbnail
    // then decodes the file itself.
    if (!exif.GetThumbnailBytes(path, bytes) || bytes.empty()) return nullptr;
    return decode_bytes(bytes.data(), bytes.size(), 0);
}

// The names of a folder's entries, in name order ignoring case (ties by
// bytes); empty when the folder cannot be listed.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
    // A folder that cannot be listed yields no names rather than an error.
    if (ec) return names;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // An error while advancing ends the listing, keeping the names read so far.
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = str_utils::to_lower(a), lb = str_utils::to_lower(b);
        // Example: "b.jpg", "a.jpg" and "A.jpg" sort as "A.jpg", "a.jpg", "b.jpg". Names equal
        // when lowered fall back to byte order, where 'A' comes before 'a'.
        return la != lb ? la < lb : a < b;
    });
    return names;
}

}  // namespace

image_ptr prepare_thumbnail_image(image_ptr image, int& format) {
    if (!image) return nullptr;
    // The source image is freed as soon as the fitted copy exists, whether fitting worked or not.
    CkrImage* fitted = image->ResizeToFit(thumbnail_side, false, RF_BILINEAR);
    image.reset();
    if (fitted == nullptr) return nullptr;
    // Every format but PNG becomes JPEG and is converted to 8-bit colour, and the caller's format
    // is updated to match.
    if (format != IFF_PNG) {
        format = IFF_JPEG;
        if (!ConvertImage(&fitted, PF_COLOR8)) {
            delete fitted;  // ConvertImage works on a raw image and leaves it to its caller
            return nullptr;
        }
    }
    return image_ptr(fitted);
}

image_ptr picture_thumbnail(const std::string& path, bool rotate) {
    LOG_DEBUG << "Extracting thumbnail for " << path;
    image_ptr result;
    try {
        image_ptr exif = exif_thumbnail(path);
        if (exif) {
            LOG_DEBUG << "Got an EXIF thumbnail";
            LOG_DEBUG << "Removing EXIF thumbnail borders";
            try {
                // If border removal fails or throws, the unmodified EXIF thumbnail is used
                // instead.
                result.reset(RemoveDarkBorders(exif.get(), dark_border_threshold));
                if (!result) LOG_WARN << "Error while removing EXIF borders";
            } catch (...) {
                LOG_WARN << "Error while removing EXIF borders";
            }
            if (!result) result = std::move(exif);
        }
    } catch (...) {
        LOG_WARN << "Error while extracting EXIF thumbnail";
        // Any exception while reading EXIF drops a partial result so that the file itself is
        // decoded below.
        result.reset();
    }

    if (!result) {
        LOG_DEBUG << "Extracting thumbnail from image";
        try {
            CkrImageLoader loader(0);
            // A PNG keeps its transparency (its thumbnail is a PNG too);
            // other formats are laid on the black background, since their
            // thumbnails are JPEG.
            loader.keep_alpha = loader.ReadHeader(path).file_format == IFF_PNG;
            decode_slots::holder slot;
            result.reset(loader.Load(path, true, thumbnail_side));
        } catch (...) {
            LOG_WARN << "Error while extracting thumbnail from image";
            return nullptr;
        }
        if (!result) return nullptr;
    }

    if (rotate) {
        LOG_DEBUG << "Checking image orientation";
        try {
            int orientation = 0;
            // A failed read counts as orientation 0 rather than whatever partial value it left.
            if (!exif_orientation(path, orientation)) orientation = 0;
            const int transform = exif_orientation_to_transform(orientation);
            if (transform != IT_NONE) {
                LOG_DEBUG << "Rotating thumbnail from orientation " << orientation;
                image_ptr turned(result->Transform(transform));
                // If turning fails, the unturned thumbnail is kept instead of failing the whole
                // thumbnail.
                if (turned) {
                    result = std::move(turned);
                } else {
                    LOG_WARN << "Error while rotating thumbnail";
                }
            }
        } catch (...) {
            LOG_WARN << "Error while rotating thumbnail";
        }
    }
    return result;
}

image_ptr audio_cover_thumbnail(const std::string& path) {
    std::string mime_type;
    std::vector<std::uint8_t> bytes;
    // The embedded picture comes first; a missing or undecodable one falls back to read_cover_art.
    if (read_embedded_picture(path, mime_type, bytes) && !bytes.empty()) {
        image_ptr image = decode_bytes(bytes.data(), bytes.size(), 0);
        if (image) return image;
    }
    // read_cover_art runs inside its own decode slot.
    decode_slots::holder slot;
    return read_cover_art(path);
}

std::string video_search_title(const std::string& path, int& season, int& episode) {
    const auto cfg = configuration::get();
    std::string title = str_utils::replace_all(path_stem(path), "_", " ");
    // Removes the disc markers CD0 to CD9 anywhere in the name, so "Film_CD1" becomes "Film ".
    for (int n = 0; n <= 9; ++n) title = str_utils::replace_all(title, "CD" + std::to_string(n), "");
    for (const std::string& word : cfg->general.search_video_filename_cleanup) {
        // Empty cleanup words from the configuration are skipped.
        if (!word.empty()) title = str_utils::replace_all(title, word, "");
    }
    title = str_utils::replace_all(title, "()", "");
    title = str_utils::remove_accents(title, false);
    season = -1;
    episode = -1;
    const std::string tag = video_episode_tag(title);
    // When an episode tag is found, season and episode are read from the title and the tag is
    // removed; otherwise both stay -1.
    if (!tag.empty()) {
        season = video_season(title);
        episode = video_episode(title);
        title = str_utils::trim(str_utils::replace_all(title, tag, ""));
    }
    return str_utils::trim(title);
}

image_ptr video_cover_thumbnail(const std::string& path, std::string& moviedb_id) {
    if (!configuration::get()->general.search_video_thumbnails) return nullptr;
    const std::string language = configuration::instance().moviedb_language();
    std::string id = moviedb_id;
    // A known id skips the title search; a search that finds nothing gives no poster.
    if (id.empty()) {
        int season = -1, episode = -1;
        const std::string title = video_search_title(path, season, episode);
        id = moviedb_search_id(title, season, episode, language);
        if (id.empty()) return nullptr;
    }
    const std::string url = moviedb_cover_url(id, language);
    if (url.empty()) return nullptr;
    std::string body;
    if (!download_picture(url, body)) return nullptr;
    image_ptr image = decode_bytes(body.data(), body.size(), thumbnail_side);
    if (!image) return nullptr;
    int format = image->file_format;
    image = prepare_thumbnail_image(std::move(image), format);
    // The id goes back only when a thumbnail came out, so get_item_thumbnail writes it to the row
    // only then.
    if (image) moviedb_id = id;
    return image;
}

image_ptr compose_folder_thumbnail(std::vector<image_ptr> images, bool many, int& format) {
    image_ptr result;
    // A lone picture (many false) is framed; any failure on that path falls through to the fan
    // montage of the same images.
    if (!many && !images.empty() && images.front()) {
        CkrImageLoader loader(0);
        loader.keep_alpha = true;
        image_ptr frame(loader.LoadFromResource(frame_template_resource, "PNG"));
        if (frame) {
            CkrImage* zoomed =
                ResizeImage(images.front().get(), framed_picture_side, framed_picture_side, RM_ZOOM, 0.0);
            // ConvertImage may replace the image it is given: it stays raw until then.
            const bool converted = zoomed != nullptr && ConvertImage(&zoomed, frame->GetPixelFormat());
            // From here tile owns the zoomed picture, whether or not the conversion succeeded.
            const image_ptr tile(zoomed);
            if (converted) {
                frame->Paste(tile.get(), framed_picture_offset, framed_picture_offset);
                result = std::move(frame);
            }
        }
    }
    if (!result) {
        std::vector<CkrImage*> pictures;
        for (const image_ptr& image : images) pictures.push_back(image.get());
        result.reset(ComposeImageFan(pictures, montage_tile_side, fan_angle_step, fan_count));
    }
    // Both compositions give PNG; format stays as it was when nothing could be built.
    if (result) format = IFF_PNG;
    return result;
}

image_ptr folder_thumbnail(const std::string& folder, int& format) {
    const bool rotate = configuration::get()->general.rotate_images;
    std::vector<image_ptr> images;
    bool many = true;
    for (const std::string& name : folder_entries(folder)) {
        // The folder's own cover file is left out of its thumbnail.
        if (str_utils::iequals(name, folder_cover_name)) continue;
        const std::string entry = path_combine(folder, name);
        const media_kind kind = media_type_of_mime(get_mime_type(entry, ""));
        if (kind == media_kind_audio) {
            const image_ptr cover = audio_cover_thumbnail(entry);
            if (cover) {
                image_ptr tile(cover->ResizeToFit(montage_tile_side, false, RF_BILINEAR));
                if (tile) images.push_back(std::move(tile));
            }
        } else if (kind == media_kind_image) {
            image_ptr picture = picture_thumbnail(entry, rotate);
            // A picture found before any audio cover ends the scan and is framed alone; pictures
            // that come after audio covers join the fan as tiles.
            if (picture && images.empty()) {
                images.push_back(std::move(picture));
                many = false;
                break;
            }
            if (picture) {
                image_ptr tile(picture->ResizeToFit(montage_tile_side, false, RF_BILINEAR));
                if (tile) images.push_back(std::move(tile));
            }
        } else {
            continue;
        }
        // At most fan_count tiles are gathered; entries of other types, and covers or pictures
        // that fail, do not count.
        if (images.size() >= static_cast<std::size_t>(fan_count)) break;
    }
    if (images.empty()) return nullptr;
    return compose_folder_thumbnail(std::move(images), many, format);
}

image_ptr create_thumbnail(const std::string& path, int media_type, int& format, std::string& moviedb_id) {
    if (path.empty()) return nullptr;
    format = IFF_JPEG;
    try {
        image_ptr image;
        switch (media_type) {
            case object_type_picture:
                image = picture_thumbnail(path, configuration::get()->general.rotate_images);
                // A PNG source keeps PNG, so prepare_thumbnail_image keeps its transparency.
                if (image && image->file_format == IFF_PNG) format = IFF_PNG;
                break;
            case object_type_audio_track:
            case object_type_audio_item:
                image = audio_cover_thumbnail(path);
                break;
            case object_type_video:
                image = video_cover_thumbnail(path, moviedb_id);
                break;
            case object_type_storage_folder:
                // Folders skip prepare_thumbnail_image: the composed image keeps its own size and
                // PNG format.
                return folder_thumbnail(path, format);
            default:
                return nullptr;
        }
        // A null image from any branch gives null here.
        return prepare_thumbnail_image(std::move(image), format);
    } catch (...) {
        return nullptr;
    }
}

image_ptr download_artist_thumbnail(const std::string& artist) {
    try {
        const std::string url = search_artist_image_url(artist);
        if (url.empty()) return nullptr;
        LOG_VERBOSE << "Downloading artist thumbnail from " << url;
        std::string body;
        image_ptr image =
            download_picture(url, body) ? decode_bytes(body.data(), body.size(), thumbnail_side) : nullptr;
        // When an artist picture URL is found but its picture cannot be downloaded or decoded, the
        // artist is passed to remember_artist_without_picture.
        if (!image) remember_artist_without_picture(artist);
        return image;
    } catch (...) {
        return nullptr;
    }
}
