#pragma once
// media_parser: fills a media_item from one media file - its size and times,
// the tags and audio properties of MPEG audio and MP4 files (TagLib), a
// picture's size and EXIF date, a video's stream properties (CVideoInfo) -
// and the fallbacks for a missing title, album or date. The crawler calls
// parse for every new or changed file, the video rescanner parse_video, the
// web interface parse_video with a stream description.
//
//     media_item item;
//     item.set_path(path);
//     if (media_parser::parse(path, root, item)) store(item);
//
// What a parse writes:
//   - type 2 (audio track), 1 (picture) or 3 (video) by the MIME type of the
//     extension in the default renderer profile; file size and last write
//     time; any field not set keeps the value the item came with;
//   - music: title, artist (the album artist, TPE2/"aART"), performer (the track's
//     artist; each of the two takes the other's value when it is empty),
//     album, genre (ID3v1 genre numbers 0..147, also as "(17)", become their
//     names; TagLib 1.13 itself already resolves "(n)" references in ID3v2
//     TCON frames and drops numbers it has no name for), date ("1999" gives
//     '1999-01-01', "99" '2099-01-01'), disc and track numbers, compilation
//     flag (TCMP/TCP or "cpil"), duration (s),
//     channels, sample rate, audio bitrate (kbit/s as TagLib gives it),
//     codec "MP3" or "MP4", bits per sample 0. Only MPEG audio and MP4 files
//     are read; other audio files (FLAC, WMA ...) and files without a title
//     are not stored;
//   - pictures: width and height (a picture without a readable size is not
//     stored) and the date of EXIF DateTimeOriginal;
//   - videos: duration, size, codecs, bit rates (kbit/s), bits per pixel,
//     frame rate, audio stream values and dynamic range. A video the probe
//     cannot read is stored all the same with what the item held; the
//     failure is logged at warning level;
//   - an empty title becomes the file name without extension; a picture or
//     video without album gets the path below the share's root folder; a
//     date that is not 'YYYY-MM-DD' becomes the file's creation date (its
//     birth time where the file system records one, else its last write
//     time, in local time).
//
// Text is UTF-8: tags come through TagLib as UTF-8 (to8Bit(true)); the bytes
// of an ID3v1 tag are taken as UTF-8 when they are that, else as
// Windows-1252 (str_utils::ansi_to_utf8). Malformed text never reaches the
// item; a text ends at an embedded NUL.
//
// Files come from the user's shares and are untrusted: a corrupt or hostile
// file makes that one parse fail (false; for videos: stored without stream
// values), never a crash or a hang. Every exception of the readers is caught
// here. Files are opened once, read-only and without blocking, and only the
// parts the readers need are read (tags, headers, directories), never the
// whole file.
//
// The parser holds no state: any number of threads may parse at once (the
// video probe serialises itself through video_probe_lock).
#include <cstdint>
#include <string>

#include <json/value.h>

#include "metadata/CVideoInfo.h"
#include "metadata/crawl_root.h"
#include "sdk/media_item.h"

class media_file;

class media_parser {
public:
    // The whole parse of the file at `path` (the item normally holds that
    // path already; when it holds another, set_path(path) is applied first).
    // False when the file is not to be stored: it cannot be
    // examined ("File cannot be parsed properly: <path>", warning), is
    // empty, is of no media kind, or its kind's step gave false.
    static bool parse(const std::string& path, const crawl_root& root, media_item& item);

    // The per-kind steps on the item's path.
    static bool parse_audio(media_item& item);
    static bool parse_image(media_item& item);
    // Always true (a probe failure is logged). With `json`, the stream
    // description is stored there (compact, keys in ascending order):
    // {"audio_streams":[...],"video_stream":{"codec","duration","fps",
    // "height","profile","width"}}; "audio_streams" only when there are any.
    static bool parse_video(media_item& item, std::string* json = nullptr);

    // The tag readers of parse_audio: MPEG audio (ID3v2, APE, ID3v1) and MP4.
    static bool read_id3v2(media_item& item);
    static bool read_mp4(media_item& item);

    // Name of a WAVE-style audio format tag ("MP3", "AAC" ...); any other
    // tag as four lower-case hexadecimal digits.
    static std::string audio_codec_name(uint16_t format_tag);
    // One audio stream of the stream description: index, codec, profile,
    // bitrate (bit/s, real), channels, channel_layout, bits_per_sample,
    // sample_rate, sample_fmt, language.
    static Json::Value audio_streams_json(const AudioStreamInfo& stream);

private:
    static bool parse_audio(const media_file& file, media_item& item);
    static bool parse_image(const media_file& file, media_item& item);
    static bool read_id3v2(const media_file& file, media_item& item);
    static bool read_mp4(const media_file& file, media_item& item);
};
