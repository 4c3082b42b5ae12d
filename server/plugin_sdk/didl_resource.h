#pragma once
// One resource of a ContentDirectory object: the file itself (kind 0) or
// its thumbnail (kind 1), with what a renderer needs to choose it. Filled by
// media_item::build_resources; a plain value.
#include <cstdint>
#include <string>

struct didl_resource {
    enum kind_t : int32_t { main_resource = 0, thumbnail = 1 };

    int32_t kind = main_resource;
    std::string mime_type;
    int64_t size = 0;           // bytes
    int32_t width = 0;
    int32_t height = 0;
    int32_t duration = 0;       // seconds
    int32_t bitrate = 0;
    int32_t sample_rate = 0;
    int32_t bits_per_sample = 0;
    int32_t channels = 0;
    int32_t bits_per_pixel = 0;
    bool transcode = false;     // the client gets it transcoded

    bool operator==(const didl_resource& o) const {
        return kind == o.kind && mime_type == o.mime_type && size == o.size && width == o.width &&
               height == o.height && duration == o.duration && bitrate == o.bitrate &&
               sample_rate == o.sample_rate && bits_per_sample == o.bits_per_sample && channels == o.channels &&
               bits_per_pixel == o.bits_per_pixel && transcode == o.transcode;
    }
};
