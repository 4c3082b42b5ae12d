#pragma once
// One resource of a ContentDirectory object: the file itself (kind 0), its
// thumbnail (kind 1) or its subtitle file (kind 2), with what a renderer
// needs to choose it. Filled by media_item::build_resources; a plain value.
// Numbers are 0 when unknown.
#include <cstdint>
#include <string>

struct didl_resource {
    enum kind_t : int32_t { main_resource = 0, thumbnail = 1, subtitle = 2 };

    int32_t kind = main_resource;
    std::string mime_type;
    int64_t size = 0;  // bytes
    int32_t width = 0;
    int32_t height = 0;
    int32_t duration = 0;     // seconds
    int32_t bitrate = 0;      // kilobits per second
    int32_t sample_rate = 0;  // sample frequency, Hz
    int32_t bits_per_sample = 0;
    int32_t channels = 0;
    int32_t bits_per_pixel = 0;  // colour depth
    bool transcode = false;      // produced on the fly (transcoded video, resized picture)

    bool operator==(const didl_resource& o) const {
        return kind == o.kind && mime_type == o.mime_type && size == o.size && width == o.width && height == o.height &&
               duration == o.duration && bitrate == o.bitrate && sample_rate == o.sample_rate &&
               bits_per_sample == o.bits_per_sample && channels == o.channels && bits_per_pixel == o.bits_per_pixel &&
               transcode == o.transcode;
    }
};
