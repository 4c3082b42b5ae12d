#pragma once
// The thumbnailer: turns one media file or one folder into a small picture.
//
//   - a photo: its EXIF thumbnail (dark bands cut off), else the picture
//     decoded at a reduced scale (JPEG) for 512 pixels, turned upright after
//     its EXIF orientation when general/rotate_images is set;
//   - an audio file: its embedded cover (ID3v2 picture, else the MP3/MP4
//     cover through TagLib);
//   - a video: its poster from the online movie database, searched by a
//     title made from the file name unless the item already has an id
//     (general/search_video_thumbnails off: none);
//   - a folder: the first photo in a frame (128 x 128 PNG), or a fanned
//     montage (256 x 256 PNG) of up to 6 covers and photos when an audio
//     cover comes first;
//   - a music artist: a picture found by the artist image finder.
//
// File thumbnails are at most 512 pixels on the longer side (never
// enlarged): PNG for PNG photos (alpha kept), JPEG (8-bit colour) for
// everything else, a video poster included.
//
// The folder walk reads the entries of the folder itself in name order
// (ignoring case; the file system's own order is arbitrary on Linux) and
// skips "folder.jpg" in any case.
//
// Pictures decoded at full or near-full size take a slot of decode_slots
// (provider/decode_slots.h) while they decode, so that parallel thumbnail
// requests cannot exhaust memory.
//
// No state of its own, no database: any thread, any number at once. Images
// pass as std::unique_ptr: a returned image belongs to the caller, an image
// handed in belongs to the function. Nothing is thrown: failures give null.
#include <memory>
#include <string>
#include <vector>

#include "imaging/CkrImage.h"

constexpr int thumbnail_side = 512;
constexpr int montage_tile_side = 256;
constexpr float fan_angle_step = 15.0f;
constexpr int fan_count = 6;
constexpr int frame_template_resource = 101;
constexpr int framed_picture_side = 112;
constexpr int framed_picture_offset = 8;
constexpr int dark_border_threshold = 16;

// The thumbnail of a file or folder by MEDIA.TYPE (1 picture, 2 and 11
// audio, 3 video, 5 folder; anything else null). `format` is set to the
// image_file_format to store it in (2 JPEG or 3 PNG); `moviedb_id` is the
// video's encoded movie database id, in (stored, "" when none) and out (the
// id used when a poster was found).
std::unique_ptr<CkrImage> create_thumbnail(const std::string& path, int media_type, int& format,
                                           std::string& moviedb_id);

// A photo's thumbnail before sizing (see above).
std::unique_ptr<CkrImage> picture_thumbnail(const std::string& path, bool rotate);
// The cover embedded in an audio file, at full size.
std::unique_ptr<CkrImage> audio_cover_thumbnail(const std::string& path);
// The online poster of a video, prepared as a thumbnail.
std::unique_ptr<CkrImage> video_cover_thumbnail(const std::string& path, std::string& moviedb_id);
// The folder's picture (the walk above); `format` becomes 3.
std::unique_ptr<CkrImage> folder_thumbnail(const std::string& folder, int& format);
// The folder picture from the collected images: a fan when `many`, else the
// first image in the frame template (a fan when the template cannot be had);
// `format` becomes 3.
std::unique_ptr<CkrImage> compose_folder_thumbnail(std::vector<std::unique_ptr<CkrImage>> images, bool many,
                                                   int& format);
// Fitted into 512 pixels; kept as it is for format 3 (PNG), else converted to
// 8-bit colour and `format` set to 2 (JPEG).
std::unique_ptr<CkrImage> prepare_thumbnail_image(std::unique_ptr<CkrImage> image, int& format);
// The online picture of a music artist (online/image_finder.h: the searches
// paced process-wide, an artist without a picture and a failing service
// remembered for a while), decoded for 512 pixels; null when none was found.
std::unique_ptr<CkrImage> download_artist_thumbnail(const std::string& artist);

// The title, season and episode searched for a video file: the file name
// without extension, "_" made spaces, "CD0".."CD9", the entries of
// general/search_video_filename_cleanup and "()" removed, accents folded,
// and an "S<n>E<m>" tag taken out (season and episode, else -1).
std::string video_search_title(const std::string& path, int& season, int& episode);
