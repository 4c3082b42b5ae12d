/*
 * Builds and fills media_item values. Both constructors zero the numeric properties through
 * reset_numbers, and make_root builds the MEDIA root record. set_path and update_ids derive the
 * file name and the id texts from other fields. build_resources turns the item's type and
 * properties into DIDL resources: the profile overload looks up the MIME type, the transcoding
 * flag and the thumbnail MIME type, then passes them to the explicit overload, which checks the
 * type and fills `resources`.
 */
#include "sdk/media_item.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "media_types/file_type.h"
#include "sdk/object_id.h"
#include "utils/path_utils.h"

media_item::media_item() { reset_numbers(); }

media_item::media_item(std::string id_, std::string parent_id_, std::string title_, int32_t type_)
    : didl_object(std::move(id_), std::move(parent_id_), std::move(title_), type_) {
    reset_numbers();
}

media_item media_item::make_root(const std::string& title_) {
    media_item root(std::string(), std::string(), title_, object_type_container);
    root.row_id = 1000;
    root.parent_row_id = -1;
    // This must follow the row id assignments, since update_ids reads them; kind_media writes bare
    // numbers, so the ids become "1000" and "-1".
    root.update_ids();
    return root;
}

void media_item::reset_numbers() {
    row_id = -1;
    parent_row_id = -1;
    file_size = 0;
    last_modification = 0;
    duration = 0;
    width = 0;
    height = 0;
    album_index = 0;
    compilation = false;
    audio_bitrate = 0;
    channels = 0;
    sample_rate = 0;
    bits_per_sample = 0;
    video_bitrate = 0;
    bits_per_pixel = 0;
    frames_per_second = 0;
}

void media_item::set_path(const std::string& full_path) {
    path = full_path;
    file_name = path_file_name(full_path);
}

void media_item::update_ids() {
    // For example, row_id 42 and parent_row_id -1 give "42" and "-1".
    id = object_id::make_string(object_id::kind_media, row_id);
    parent_id = object_id::make_string(object_id::kind_media, parent_row_id);
}

std::string media_item::client_mime_type(const std::string& profile) const {
    const std::string* codec = nullptr;
    // A static empty string gives pictures a codec reference that stays valid until the lookup
    // below uses it.
    static const std::string no_codec;
    switch (type) {
        case object_type_picture:
            codec = &no_codec;
            break;
        case object_type_audio_track:
            codec = &audio_codec;
            break;
        case object_type_video:
            codec = &video_codec;
            break;
        // Types other than picture, audio track and video skip the profile lookup.
        default:
            return default_mime_type;
    }
    return ::client_mime_type(profile, path, *codec);
}

void media_item::build_resources(const std::string& profile) {
    // Bad types and non-items pass empty values, so the other overload throws or clears without
    // running the profile lookups.
    if (type < object_type_picture || type > object_type_audio_item || !is_item()) {
        build_resources(std::string(), false, std::string());  // throws, or no resources
        return;
    }
    build_resources(client_mime_type(profile), needs_transcoding(profile, path), get_mime_type(".jpg"));
}

void media_item::build_resources(const std::string& mime_type, bool transcode, const std::string& thumbnail_mime_type) {
    // Clearing comes first, so a throw or a non-item leaves no resources at all.
    resources.clear();
    if (type < object_type_picture || type > object_type_audio_item) {
        throw std::invalid_argument("media_item::build_resources: invalid object type " + std::to_string(type));
    }
    if (!is_item()) return;

    didl_resource main;
    main.kind = didl_resource::main_resource;
    main.mime_type = mime_type;
    main.size = file_size;
    main.width = width;
    main.height = height;
    main.duration = duration;
    main.sample_rate = sample_rate;
    main.bits_per_sample = bits_per_sample;
    main.channels = channels;
    main.bits_per_pixel = bits_per_pixel;
    // Truncated toward zero; a value beyond the int range is clamped.
    auto to_int = [](double v) -> int32_t {
        // Every comparison with NaN is false, so NaN falls into this branch; for example, -3e9
        // gives INT32_MIN and -2147483648.0 gives INT32_MIN exactly.
        if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;  // NaN gives 0
        if (v >= 2147483647.0) return INT32_MAX;
        return static_cast<int32_t>(v);
    };
    // Only audio tracks and videos get a bitrate; for example, 320.7 becomes 320. Other types keep
    // the resource's default.
    if (type == object_type_audio_track) main.bitrate = to_int(audio_bitrate);
    if (type == object_type_video) main.bitrate = to_int(video_bitrate);
    main.transcode = transcode;
    resources.push_back(std::move(main));

    // The thumbnail carries only its kind and MIME type; no size or dimensions are copied.
    if (type == object_type_picture || type == object_type_video) {
        didl_resource thumb;
        thumb.kind = didl_resource::thumbnail;
        thumb.mime_type = thumbnail_mime_type;
        resources.push_back(std::move(thumb));
    }
}
