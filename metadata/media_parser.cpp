/*
 * Fills a media_item from one file. parse opens it once through media_file, picks a reader by the
 * media kind of the path, then fills the gaps: the title from the file name stem, the album of
 * pictures and videos from the path below the crawl root, and the date from the birth time. Audio
 * is read by TagLib over a duplicated descriptor; pictures get their size from the image header
 * and their date from EXIF DateTimeOriginal; videos are probed by name and may also be described
 * as JSON. The overloads taking only the item open their own media_file and turn any exception
 * into false.
 */
#include "metadata/media_parser.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>

#include <taglib/apetag.h>
#include <taglib/audioproperties.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>

#include "imaging/CkrImageLoader.h"
#include "media_types/file_type.h"
#include "metadata/CExifData.h"
#include "metadata/exif_source.h"
#include "metadata/media_file.h"
#include "metadata/tag_frames.h"
#include "runtime/logger.h"
#include "sdk/json_utils.h"
#include "sdk/object_type.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

constexpr int kTagExifPointer = 34665;
constexpr int kTagDateTimeOriginal = 36867;
// ID3v1 genre numbers that name a genre here (the original list and the
// Winamp additions up to "Synthpop").
constexpr int kLastGenreNumber = 147;

// Valid UTF-8 up to the first NUL (malformed bytes become U+FFFD).
std::string clean(const std::string& text) { return str_utils::utf8_to_ansi(text); }

// to8Bit(true) asks TagLib for UTF-8, which clean then cuts at the first NUL and repairs.
std::string text_of(const TagLib::String& text) { return clean(text.to8Bit(true)); }

// TagLib hands ID3v1 fields over as Latin-1, one character per byte; the
// bytes themselves are often UTF-8 or Windows-1252, so they are taken back
// and converted as such.
std::string id3v1_text(const TagLib::String& text) { return str_utils::ansi_to_utf8(text.to8Bit(false)); }

// A missing year (0) becomes "0". parse_audio keeps it, and parse later replaces it with the birth
// date because "0" is no YYYY-MM-DD date.
std::string year_text(unsigned int year) { return std::to_string(year); }

// Saturates to the int32_t range; for example, 3000000000 becomes 2147483647.
int32_t clamp_int(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// NaN is the only value that fails value == value, and it gives 0. Values at or past the limits
// saturate, and the others are truncated toward zero by the cast, so 12.9 becomes 12.
int32_t clamp_int(double value) {
    if (!(value == value)) return 0;  // NaN
    if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// "(17)" and "17" become "Rock"; any other text stays as it is.
std::string genre_name(const std::string& text) {
    // Any number of leading '(' and trailing ')' are stripped, so "((17))" is handled like "17".
    // When nothing is left, as with "()", the text is kept.
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == '(') ++begin;
    std::size_t end = text.size();
    while (end > begin && text[end - 1] == ')') --end;
    if (begin == end) return text;
    int number = 0;
    // The number is built digit by digit and given up as soon as it passes 147. This also keeps a
    // long digit string from overflowing: "148" and "00000000000000000017" both behave as
    // expected, the first staying as it is. Any non-digit, as in "(17)Rock", keeps the whole text.
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return text;
        number = number * 10 + (text[i] - '0');
        if (number > kLastGenreNumber) return text;
    }
    return text_of(TagLib::ID3v1::genre(number));
}

// 'YYYY-MM-DD' with a month 1..12 and a day 1..31.
bool is_date(const std::string& date) {
    // Only the shape and the month and day ranges are checked, so a 31st of February passes.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (date[i] < '0' || date[i] > '9') return false;
    const int month = (date[5] - '0') * 10 + (date[6] - '0');
    const int day = (date[8] - '0') * 10 + (date[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The local calendar date of a time, "" when it cannot be converted.
std::string local_date(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    // localtime_r uses the process's time zone; a time it cannot convert gives null and so an
    // empty date.
    if (::localtime_r(&t, &tm) == nullptr) return std::string();
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

// The path below the root folder, without a leading "/". Only a whole
// leading root is removed ("/photos" is not the root of "/photos2/a.jpg");
// a path outside the root stays whole.
std::string path_below_root(const std::string& path, const std::string& root) {
    // For example, root "/photos" and path "/photos/trip/a.jpg" first give "/trip/a.jpg", and the
    // leading slash is then dropped to "trip/a.jpg". Root "/photos/" reaches the same result
    // directly, and a path equal to the root gives "".
    std::string below = path;
    if (!root.empty() && path.compare(0, root.size(), root) == 0 &&
        (root.back() == '/' || path.size() == root.size() || path[root.size()] == '/'))
        below = path.substr(root.size());
    if (!below.empty() && below.front() == '/') below.erase(0, 1);
    return below;
}

// A TagLib stream over a duplicate of the parser's descriptor; null when
// there is none. The stream closes the duplicate.
std::unique_ptr<TagLib::FileStream> tag_stream(const media_file& file) {
    // A duplicate is handed over rather than fd(), so the stream's lifetime never touches the
    // parser's own descriptor.
    const int fd = file.duplicate();
    if (fd < 0) return nullptr;
    auto stream = std::make_unique<TagLib::FileStream>(fd, true);
    if (!stream->isOpen()) {
        ::close(fd);
        return nullptr;
    }
    return stream;
}

// The tags of an MPEG file in the order TagLib's combined tag reads them:
// ID3v2, APE, ID3v1; each field comes from the first tag that has it.
struct mpeg_tags {
    // A null pointer means the file has no tag of that kind.
    const TagLib::Tag* id3v2 = nullptr;
    const TagLib::Tag* ape = nullptr;
    const TagLib::Tag* id3v1 = nullptr;

    // ID3v2 and APE values are taken as UTF-8, while an ID3v1 value goes through id3v1_text. An
    // empty value passes the field on to the next tag.
    std::string text(TagLib::String (TagLib::Tag::*field)() const) const {
        for (const TagLib::Tag* tag : {id3v2, ape}) {
            if (tag == nullptr) continue;
            const TagLib::String value = (tag->*field)();
            if (!value.isEmpty()) return text_of(value);
        }
        if (id3v1 != nullptr) {
            const TagLib::String value = (id3v1->*field)();
            if (!value.isEmpty()) return id3v1_text(value);
        }
        return std::string();
    }
    // 0 counts as unset, so a year or track of 0 in ID3v2 lets APE and then ID3v1 supply it.
    unsigned int number(unsigned int (TagLib::Tag::*field)() const) const {
        for (const TagLib::Tag* tag : {id3v2, ape, id3v1}) {
            if (tag == nullptr) continue;
            const unsigned int value = (tag->*field)();
            if (value != 0) return value;
        }
        return 0;
    }
};

// The values a tag reader collects before it stores them.
struct audio_values {
    std::string title, artist, performer, album, genre, date;
    int32_t album_index = 0;
    int32_t track_index = 0;
    bool compilation = false;
    int32_t duration = 0;
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int32_t bitrate = 0;

    // Null properties leave every number at 0.
    void take_properties(const TagLib::AudioProperties* properties) {
        if (properties == nullptr) return;
        duration = properties->lengthInSeconds();
        channels = properties->channels();
        sample_rate = properties->sampleRate();
        bitrate = properties->bitrate();
    }
    // True when the title is empty or both artist and performer are empty; the readers then switch
    // to the combined-tag fields.
    bool lacks_title_or_artist() const { return title.empty() || (artist.empty() && performer.empty()); }

    // audio_values carries no sample depth, so bits_per_sample is reset to 0 rather than kept from
    // an earlier parse of the item.
    void store(media_item& item, const char* codec) const {
        item.audio_codec = codec;
        item.artist = artist;
        item.performer = performer;
        item.title = title;
        item.album = album;
        item.genre = genre;
        item.album_index = album_index;
        item.track_index = track_index;
        item.compilation = compilation;
        item.date = date;
        item.duration = duration;
        item.channels = channels;
        item.sample_rate = sample_rate;
        item.bits_per_sample = 0;
        item.audio_bitrate = bitrate;
    }
};

// A frame's flag is set when it holds anything but "0".
bool flag_text(const std::string& text) { return !text.empty() && text != "0"; }

}  // namespace

// ---------------------------------------------------------------------------
// The whole parse

bool media_parser::parse(const std::string& path, const crawl_root& root, media_item& item) {
    LOG_DEBUG << "Analyzing file " << path;
    try {
        // set_path is called only when the path differs from the one already held.
        if (item.path != path) item.set_path(path);
        // The kind comes from the path alone, before the file is opened.
        const media_kind kind = media_type_of_file(path);

        media_file file;
        if (!file.open(path)) {
            LOG_WARN << "File cannot be parsed properly: " << path;
            return false;
        }
        // The modification time and the size are stored even for an empty file, which is then
        // refused.
        item.last_modification = file.modified();
        item.file_size = file.size();
        if (file.size() == 0) return false;
        // The birth time is taken now because the video branch closes the file, and close resets
        // created() to 0.
        const int64_t created = file.created();

        bool stored = false;
        switch (kind) {
            case media_kind_audio:
                item.type = object_type_audio_track;
                stored = parse_audio(file, item);
                break;
            case media_kind_image:
                item.type = object_type_picture;
                stored = parse_image(file, item);
                break;
            case media_kind_video:
                item.type = object_type_video;
                // The probe opens the file by its name; ours is not needed.
                file.close();
                // parse_video returns true even when probing fails, so a video of non-zero size is
                // always stored.
                stored = parse_video(item, nullptr);
                break;
            default:
                return false;
        }
        if (!stored) return false;

        // These gaps are filled only after a reader succeeded.
        if (item.title.empty()) item.title = path_stem(path);
        if ((kind == media_kind_image || kind == media_kind_video) && item.album.empty())
            item.album = path_below_root(path, root.path);
        // For example, an MP3 with no year arrives here with the date "0", and a ten-character
        // EXIF date that is not a valid date is also replaced by the local date of the birth (or
        // modification) time.
        if (!is_date(item.date)) item.date = local_date(created);
        return true;
    } catch (const std::exception& e) {
        LOG_DEBUG << "Parsing " << path << " failed: " << e.what();
        return false;
    } catch (...) {
        LOG_DEBUG << "Parsing " << path << " failed";
        return false;
    }
}

// ---------------------------------------------------------------------------
// Music

bool media_parser::parse_audio(media_item& item) {
    try {
        media_file file;
        if (!file.open(item.path)) return false;
        return parse_audio(file, item);
    } catch (...) {
        return false;
    }
}

bool media_parser::parse_audio(const media_file& file, media_item& item) {
    // The reader is chosen by the MIME type of the name; any other audio type gives false.
    const std::string mime = str_utils::to_lower(get_mime_type(item.path));
    bool result = false;
    if (mime == "audio/mpg" || mime == "audio/mpeg" || mime == "audio/mp3")
        result = read_id3v2(file, item);
    else if (mime == "audio/mp4")
        result = read_mp4(file, item);
    if (!result) return false;

    // Each of artist and performer fills the other when it is empty.
    if (item.artist.empty()) item.artist = item.performer;
    if (item.performer.empty()) item.performer = item.artist;
    // A two-digit year "YY" becomes "20YY" and then "20YY-01-01", and a four-digit year also gets
    // "-01-01". Full dates and the "0" of a missing year pass unchanged.
    std::string date = item.date;
    if (date.size() == 2) date = "20" + date;
    if (date.size() == 4) date += "-01-01";
    if (!date.empty()) item.date = date;
    return true;
}

bool media_parser::read_id3v2(media_item& item) {
    try {
        media_file file;
        if (!file.open(item.path)) return false;
        return read_id3v2(file, item);
    } catch (...) {
        return false;
    }
}

bool media_parser::read_id3v2(const media_file& file, media_item& item) {
    std::unique_ptr<TagLib::FileStream> stream = tag_stream(file);
    if (!stream) return false;
    // The stream is read with the global ID3v2 frame factory, with audio properties at average
    // accuracy.
    TagLib::MPEG::File mpeg(stream.get(), TagLib::ID3v2::FrameFactory::instance(), true,
                            TagLib::AudioProperties::Average);
    if (!mpeg.isValid()) return false;

    audio_values v;
    v.take_properties(mpeg.audioProperties());

    // ID3v2Tag(false) does not create a tag, so only one present in the file is read.
    const TagLib::ID3v2::Tag* id3v2 = mpeg.hasID3v2Tag() ? mpeg.ID3v2Tag(false) : nullptr;
    if (id3v2 != nullptr && !id3v2->isEmpty()) {
        v.title = clean(read_tag_frame_text(id3v2, "TIT2"));
        // TPE2 (band/accompaniment) fills the artist and TPE1 (lead performer) fills the
        // performer.
        v.artist = clean(read_tag_frame_text(id3v2, "TPE2"));
        v.performer = clean(read_tag_frame_text(id3v2, "TPE1"));
        v.album = clean(read_tag_frame_text(id3v2, "TALB"));
        v.genre = clean(read_tag_frame_text(id3v2, "TCON"));
        // TDRC is the ID3v2.4 recording time; TRDA, the ID3v2.3 recording dates, is read only when
        // TDRC is empty.
        v.date = clean(read_tag_frame_text(id3v2, "TDRC"));
        if (v.date.empty()) v.date = clean(read_tag_frame_text(id3v2, "TRDA"));
        v.album_index = str_utils::leading_int(read_tag_frame_text(id3v2, "TPOS"));
        v.track_index = str_utils::leading_int(read_tag_frame_text(id3v2, "TRCK"));
        // TCMP and TCP are the compilation frames of ID3v2.3/2.4 and of ID3v2.2; any value but
        // empty or "0" sets the flag.
        v.compilation = flag_text(read_tag_frame_text(id3v2, "TCMP")) || flag_text(read_tag_frame_text(id3v2, "TCP"));
    }

    // The fallback overwrites every field read above, not only the missing ones, and gives artist
    // and performer the same value. album_index and compilation keep their frame values.
    if (v.lacks_title_or_artist()) {
        // The combined tag: ID3v2, then APE, then ID3v1, field by field.
        mpeg_tags tags;
        tags.id3v2 = id3v2;
        tags.ape = mpeg.hasAPETag() ? mpeg.APETag(false) : nullptr;
        tags.id3v1 = mpeg.hasID3v1Tag() ? mpeg.ID3v1Tag(false) : nullptr;
        v.title = tags.text(&TagLib::Tag::title);
        v.artist = v.performer = tags.text(&TagLib::Tag::artist);
        v.album = tags.text(&TagLib::Tag::album);
        v.genre = tags.text(&TagLib::Tag::genre);
        v.date = year_text(tags.number(&TagLib::Tag::year));
        v.track_index = clamp_int(int64_t(tags.number(&TagLib::Tag::track)));
    }
    // A file with no title in any tag is refused, so MP3s never reach parse's file-name title.
    if (v.title.empty()) return false;

    // Numeric ID3 genres such as "(17)" become names here, whichever tag they came from.
    v.genre = genre_name(v.genre);
    v.store(item, "MP3");
    return true;
}

bool media_parser::read_mp4(media_item& item) {
    try {
        media_file file;
        if (!file.open(item.path)) return false;
        return read_mp4(file, item);
    } catch (...) {
        return false;
    }
}

bool media_parser::read_mp4(const media_file& file, media_item& item) {
    std::unique_ptr<TagLib::FileStream> stream = tag_stream(file);
    if (!stream) return false;
    // Audio properties are read at average accuracy, as for MPEG.
    TagLib::MP4::File mp4(stream.get(), true, TagLib::AudioProperties::Average);
    if (!mp4.isValid()) return false;

    audio_values v;
    v.take_properties(mp4.audioProperties());

    const TagLib::MP4::Tag* tag = mp4.tag();
    if (tag != nullptr && !tag->isEmpty()) {
        v.title = text_of(tag->title());
        // The MP4 artist goes to the performer, and the aART album artist goes to the artist.
        v.performer = text_of(tag->artist());
        v.album = text_of(tag->album());
        v.genre = text_of(tag->genre());
        v.date = year_text(tag->year());
        v.track_index = clamp_int(int64_t(tag->track()));
        const TagLib::MP4::ItemMap& items = tag->itemMap();
        auto it = items.find("cpil");
        if (it != items.end()) v.compilation = it->second.toBool();
        it = items.find("disk");
        // The disk item holds a pair; its first number is the disc index.
        if (it != items.end()) v.album_index = it->second.toIntPair().first;
        it = items.find("aART");
        // Several aART strings are joined with a space.
        if (it != items.end()) v.artist = text_of(it->second.toStringList().toString(" "));
    }
    // The fallback rereads the same fields of the same tag. Its lasting change is that artist and
    // performer both take tag->artist(), replacing an aART value; album_index and compilation
    // stay.
    if (v.lacks_title_or_artist() && tag != nullptr) {
        v.title = text_of(tag->title());
        v.artist = v.performer = text_of(tag->artist());
        v.album = text_of(tag->album());
        v.genre = text_of(tag->genre());
        v.date = year_text(tag->year());
        v.track_index = clamp_int(int64_t(tag->track()));
    }
    if (v.title.empty()) return false;

    v.store(item, "MP4");
    return true;
}

// ---------------------------------------------------------------------------
// Pictures

bool media_parser::parse_image(media_item& item) {
    try {
        media_file file;
        if (!file.open(item.path)) return false;
        return parse_image(file, item);
    } catch (...) {
        return false;
    }
}

bool media_parser::parse_image(const media_file& file, media_item& item) {
    // The header is read through a stdio stream over a duplicate. fclose closes that duplicate,
    // while the parser's descriptor stays open for the EXIF reader.
    CkrImageHeader header;
    {
        const int fd = file.duplicate();
        if (fd < 0) return false;
        // When fdopen fails, the duplicate is still unowned and is closed by hand.
        FILE* f = ::fdopen(fd, "rb");
        if (f == nullptr) {
            ::close(fd);
            return false;
        }
        CkrImageLoader loader(0);
        header = loader.ReadHeaderStream(f);
        std::fclose(f);
    }
    // A picture without a positive width and height is refused; every later step can only add a
    // date.
    if (header.width <= 0 || header.height <= 0) return false;
    item.width = header.width;
    item.height = header.height;

    // The date: DateTimeOriginal of the EXIF directory. Only IFD0 and the
    // EXIF directory are read (CExifFile::Read would also read the chain of
    // further directories, the thumbnail and the picture header again). As
    // there, an EXIF directory that is unreadable or names a next directory
    // gives no date.
    exif_source source;
    // From here on every failure still returns true, so the picture is kept with its size and no
    // EXIF date.
    if (!source.adopt(file.duplicate())) return true;
    CExifData exif;
    tiff_location loc;
    if (!exif.FindTiffHeader(source, loc)) return true;
    if (!loc.crw) {
        uint32_t next = 0;
        // ifd0_offset is relative to the TIFF header, so it is added to tiff_start to get the file
        // position.
        if (!exif.ReadIfd(source, loc.tiff_start, loc.tiff_start + loc.ifd0_offset, loc.little_endian, exif.ifd0,
                          EXIF_IFD0, next))
            return true;
        const ExifEntry* pointer = nullptr;
        // When several 34665 entries exist, the last one is used.
        for (const ExifEntry& entry : exif.ifd0)
            if (entry.tag == kTagExifPointer) pointer = &entry;
        uint32_t offset = 0;
        uint32_t after = 0;
        // The pointer's value is read in the file's byte order and, like IFD0's offset, counts
        // from tiff_start.
        if (pointer == nullptr || !CExifData::EntryNumber(*pointer, loc.little_endian, offset) ||
            !exif.ReadIfd(source, loc.tiff_start, loc.tiff_start + offset, loc.little_endian, exif.exif, EXIF_EXIF,
                          after) ||
            after != 0)
            return true;
    }
    const ExifEntry* original = exif.FindEntry(EXIF_EXIF, kTagDateTimeOriginal);
    // Only an ASCII entry is taken; other types leave the date empty, so parse uses the birth
    // time.
    if (original != nullptr && original->type == EXIF_ASCII) {
        // For example, "YYYY:MM:DD hh:mm:ss" is cut at the blank to "YYYY:MM:DD", and its colons
        // become dashes to give "YYYY-MM-DD". Text in another shape fails is_date and is replaced
        // in parse.
        std::string date = CExifData::EntryText(*original);
        const std::size_t blank = date.find(' ');
        if (blank != std::string::npos) date.erase(blank);
        for (char& c : date)
            if (c == ':') c = '-';
        item.date = clean(date);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Videos

bool media_parser::parse_video(media_item& item, std::string* json) {
    // The output is cleared first so that a failed probe leaves it empty.
    if (json != nullptr) json->clear();
    try {
        CVideoInfo info;
        info.Open(item.path);
        // Fields are set in order, so an exception part way leaves the earlier ones filled and the
        // later ones as they were.
        item.duration = clamp_int(info.GetDuration());
        item.width = info.GetWidth();
        item.height = info.GetHeight();
        item.video_codec = clean(info.GetVideoCodec());
        item.video_bitrate = info.GetVideoBitrate() / 1000;
        item.bits_per_pixel = info.GetBitsPerPixel();
        item.frames_per_second = info.GetFrameRate();
        item.audio_bitrate = info.GetAudioBitrate() / 1000;
        item.channels = info.GetAudioChannels();
        item.sample_rate = info.GetAudioSampleRate();
        item.bits_per_sample = info.GetAudioBitsPerSample();
        item.audio_codec = audio_codec_name(info.GetAudioFormatTag());
        const int range = info.GetDynamicRange();
        // Dynamic range values other than 1 and 2 are stored as 0.
        item.dynamic_range = range == 1 || range == 2 ? range : 0;

        // The JSON is built only when asked for, and the audio_streams array appears only when the
        // probe found audio streams.
        if (json != nullptr) {
            Json::Value document(Json::objectValue);
            Json::Value& video = document["video_stream"];
            video["codec"] = clean(info.GetVideoCodec());
            video["profile"] = clean(info.GetVideoProfile());
            video["width"] = info.GetWidth();
            video["height"] = info.GetHeight();
            video["duration"] = info.GetDuration();
            video["fps"] = info.GetFrameRate();
            const std::vector<AudioStreamInfo> streams = info.GetAudioStreams();
            if (!streams.empty()) {
                Json::Value& list = document["audio_streams"];
                list = Json::Value(Json::arrayValue);
                for (const AudioStreamInfo& stream : streams) list.append(audio_streams_json(stream));
            }
            *json = json_to_string(document);
        }
    } catch (const std::runtime_error& e) {
        LOG_WARN << e.what();
    } catch (...) {
        LOG_INFO << "Could not parse video file " << item.path;
    }
    return true;
}

Json::Value media_parser::audio_streams_json(const AudioStreamInfo& stream) {
    // Text fields are cleaned to valid UTF-8, and the codec is named from the stream's format tag.
    Json::Value value(Json::objectValue);
    value["index"] = stream.index;
    value["codec"] = audio_codec_name(stream.format_tag);
    value["profile"] = clean(stream.profile);
    value["bitrate"] = stream.bitrate;
    value["channels"] = stream.channels;
    value["channel_layout"] = clean(stream.channel_layout);
    value["bits_per_sample"] = stream.bits_per_sample;
    value["sample_rate"] = stream.sample_rate;
    value["sample_fmt"] = clean(stream.sample_format);
    value["language"] = clean(stream.language);
    return value;
}

// Maps a WAVE format tag to a short codec name. An unknown tag gives its value as four lowercase
// hex digits; for example, 0x1610 gives "1610".
std::string media_parser::audio_codec_name(uint16_t tag) {
    switch (tag) {
        case 0x0001:
            return "PCM";
        case 0x0002:
        case 0x0200:
            return "ADPCM";
        case 0x0006:
            return "ALAW";
        case 0x0007:
            return "MULAW";
        case 0x0030:
            return "AC2";
        case 0x0050:
            return "MPEG";
        case 0x0055:
            return "MP3";
        case 0x0092:
        case 0x2000:
            return "AC3";
        case 0x00FF:
        case 0x706D:
        case 0xA106:
            return "AAC";
        case 0x0180:
            return "MPEG2AAC";
        case 0x0190:
            return "DTS DS";
        case 0x0215:
        case 0x0216:
            return "DV";
        case 0x2001:
            return "DTS";
        case 0xF1AC:
            return "FLAC";
        default:
            break;
    }
    // Whole ranges of tags share one name.
    if (tag >= 0x0160 && tag <= 0x0164) return "WMA";
    if (tag >= 0x2002 && tag <= 0x2007) return "REALAUDIO";
    if ((tag >= 0x674F && tag <= 0x6751) || (tag >= 0x676F && tag <= 0x6771)) return "OGG";
    char text[8];
    // A 16-bit value needs at most four hex digits, which fit text[8] with the NUL.
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(tag));
    return text;
}
