/*
 * Reads and writes ID3v2 lyrics and pictures, and reads MP4 cover art, through TagLib; each public
 * call opens its own stream with open_stream and builds a TagLib file object over it. A file is
 * treated as MPEG audio only after is_mpeg_audio passes. frames_of looks a frame id up in the
 * tag's frame map and returns the list only when it holds at least one frame, so callers can take
 * front() without a further check. read_cover_art tries the MPEG path first and turns to MP4 only
 * when no APIC frame list was found. Every public function that opens a file catches all
 * exceptions and reports by its result.
 */
#include "metadata/tag_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tfilestream.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include "imaging/CkrImage.h"
#include "imaging/CkrImageLoader.h"
#include "utils/str_utils.h"

namespace {

// A TagLib stream over a descriptor of a regular file. open() with
// O_NONBLOCK never waits on a FIFO, and the descriptor is close-on-exec so
// that programs started meanwhile do not inherit it.
std::unique_ptr<TagLib::FileStream> open_stream(const std::string& path, bool writable) {
    // Read-only callers get O_RDONLY, so opening never asks for write access; O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal before fstat rejects it.
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    // Only regular files pass; a directory, FIFO, socket or device is closed here and gives null.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor (its FILE* closes it).
    auto stream = std::make_unique<TagLib::FileStream>(fd, !writable);
    // When the stream could not take the descriptor, it is still this function's to close.
    if (!stream->isOpen()) {
        ::close(fd);
        return nullptr;
    }
    // A writer that ends up with a read-only stream gets null; the stream, which owns the
    // descriptor by now, releases it when it is destroyed.
    if (writable && stream->readOnly()) return nullptr;
    return stream;
}

// TagLib accepts any file as MPEG; audio frames are what make it one.
bool is_mpeg_audio(TagLib::MPEG::File& file) { return file.isValid() && file.firstFrameOffset() >= 0; }

TagLib::ByteVector frame_key(const std::string& frame_id) {
    // The id's bytes become the map key exactly as given, so "SYLT" matches only that four-byte
    // id.
    return TagLib::ByteVector(frame_id.data(), static_cast<unsigned int>(frame_id.size()));
}

// The returned pointer points into the tag's own frame map, so it stays valid only while the tag
// lives and its frames are not changed.
const TagLib::ID3v2::FrameList* frames_of(const TagLib::ID3v2::Tag* tag, const std::string& frame_id) {
    if (tag == nullptr) return nullptr;
    const TagLib::ID3v2::FrameListMap& map = tag->frameListMap();
    auto it = map.find(frame_key(frame_id));
    if (it == map.end() || it->second.isEmpty()) return nullptr;
    return &it->second;
}

// The first SYLT frame's entries, one line each; "" when there is no such
// frame, it holds no text or its text is over the cap.
std::string synced_lyrics_text(const TagLib::ID3v2::Tag* tag) {
    const TagLib::ID3v2::FrameList* frames = frames_of(tag, "SYLT");
    if (frames == nullptr) return std::string();
    // Only the first SYLT frame is read; a frame under that id that is not a
    // SynchronizedLyricsFrame gives "".
    auto* sylt = dynamic_cast<const TagLib::ID3v2::SynchronizedLyricsFrame*>(frames->front());
    if (sylt == nullptr) return std::string();
    std::string text;
    for (const auto& entry : sylt->synchedText()) {
        std::string line = entry.text.to8Bit(true);
        // Some writers start or end each entry with its own line break.
        while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.erase(0, 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        text += line;
        text += '\n';
        // The +1 leaves room for the newline after the last entry, so exactly kMaxTagLyricsBytes
        // of text still passes; once the cap is exceeded, the whole result is "".
        if (text.size() > kMaxTagLyricsBytes + 1) return std::string();
    }
    // Blank entries at either end carry no lyrics.
    const std::string::size_type first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return std::string();
    const std::string::size_type last = text.find_last_not_of(" \t\n");
    // Trimming goes by whole lines. For the entries "", " ", "  a", "b", "" the text is "\n \n
    // a\nb\n\n". first finds 'a' and rfind gives the newline before "  a"; last finds 'b' and find
    // gives the newline after it. The result is "  a\nb", and the indent of the first kept line
    // stays.
    const std::string::size_type start = text.rfind('\n', first);
    // end is never npos, because every entry, the last one included, was followed by a newline.
    const std::string::size_type end = text.find('\n', last);
    text = text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    return text;
}

std::unique_ptr<CkrImage> decode_picture(const TagLib::ByteVector& data) {
    // Empty or oversized data never reaches the image loader; the unique_ptr takes ownership of
    // what the loader returns.
    if (data.isEmpty() || data.size() > kMaxTagPictureBytes) return nullptr;
    return std::unique_ptr<CkrImage>(LoadImageFromMemory(data.data(), data.size(), 0));
}

std::unique_ptr<CkrImage> mpeg_cover(const std::string& path, bool& handled) {
    handled = false;
    auto stream = open_stream(path, false);
    if (!stream) return nullptr;
    // The stream is declared before the file, so the file is destroyed first. The false skips
    // reading audio properties, since only the tag is used.
    TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
    if (!is_mpeg_audio(file)) return nullptr;
    const TagLib::ID3v2::FrameList* frames = frames_of(file.ID3v2Tag(false), "APIC");
    if (frames == nullptr) return nullptr;
    // handled is set as soon as an APIC frame exists, so an undecodable MPEG cover gives null
    // rather than a second attempt as MP4.
    handled = true;
    auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frames->front());
    if (picture == nullptr) return nullptr;
    return decode_picture(picture->picture());
}

std::unique_ptr<CkrImage> mp4_cover(const std::string& path) {
    auto stream = open_stream(path, false);
    if (!stream) return nullptr;
    TagLib::MP4::File file(stream.get(), false);
    // hasMP4Tag is checked before tag() is used, and the first cover in "covr" is taken whatever
    // its image format.
    if (!file.isValid() || !file.hasMP4Tag()) return nullptr;
    const TagLib::MP4::ItemMap& items = file.tag()->itemMap();
    auto it = items.find("covr");
    if (it == items.end()) return nullptr;
    const TagLib::MP4::CoverArtList covers = it->second.toCoverArtList();
    if (covers.isEmpty()) return nullptr;
    return decode_picture(covers.front().data());
}

}  // namespace

std::string read_tag_frame_text(const TagLib::ID3v2::Tag* tag, const std::string& frame_id) {
    const TagLib::ID3v2::FrameList* frames = frames_of(tag, frame_id);
    if (frames == nullptr) return std::string();
    // frames_of never returns an empty list, so front() is always a frame.
    return frames->front()->toString().to8Bit(true);
}

void remove_tag_frames(TagLib::ID3v2::Tag* tag, const std::string& frame_id) {
    if (tag == nullptr) return;
    tag->removeFrames(frame_key(frame_id));
}

std::string read_tag_lyrics(const std::string& path) {
    try {
        auto stream = open_stream(path, false);
        if (!stream) return std::string();
        TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
        if (!is_mpeg_audio(file)) return std::string();
        const TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
        if (tag == nullptr || tag->isEmpty()) return std::string();
        std::string text = synced_lyrics_text(tag);
        // USLT is read only when SYLT gave no text. The size check below is needed for USLT,
        // because only the SYLT path has its own cap.
        if (text.empty()) text = read_tag_frame_text(tag, "USLT");
        if (text.size() > kMaxTagLyricsBytes) return std::string();
        return text;
    } catch (...) {
        return std::string();
    }
}

bool write_tag_lyrics(const std::string& path, const std::string& text) {
    try {
        auto stream = open_stream(path, true);
        if (!stream) return false;
        TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
        if (!is_mpeg_audio(file)) return false;
        // The true creates an ID3v2 tag when the file has none, so a tagless MP3 gains one on
        // save.
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        if (tag == nullptr) return false;
        remove_tag_frames(tag, "USLT");
        remove_tag_frames(tag, "SYLT");
        const TagLib::String value(str_utils::utf8_to_ansi(text), TagLib::String::UTF8);
        // Latin-1 is chosen when every character fits it; otherwise UTF-16, which can hold any
        // text.
        auto* frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(value.isLatin1() ? TagLib::String::Latin1
                                                                                    : TagLib::String::UTF16);
        frame->setText(value);
        // addFrame hands the frame over to the tag, which deletes it together with the tag.
        tag->addFrame(frame);
        return file.save();
    } catch (...) {
        return false;
    }
}

bool read_embedded_picture(const std::string& path, std::string& mime_type, std::vector<std::uint8_t>& bytes) {
    // The outputs are cleared first, so every false return leaves them empty.
    mime_type.clear();
    bytes.clear();
    try {
        auto stream = open_stream(path, false);
        if (!stream) return false;
        TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
        if (!is_mpeg_audio(file)) return false;
        const TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
        if (tag == nullptr || tag->isEmpty()) return false;
        const TagLib::ID3v2::FrameList* frames = frames_of(tag, "APIC");
        if (frames == nullptr) return false;
        // A later APIC frame is tried when an earlier one is empty, oversized or of another frame
        // type.
        for (const TagLib::ID3v2::Frame* frame : *frames) {
            auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
            if (apic == nullptr) continue;
            const TagLib::ByteVector picture = apic->picture();
            if (picture.isEmpty() || picture.size() > kMaxTagPictureBytes) continue;
            bytes.assign(reinterpret_cast<const std::uint8_t*>(picture.data()),
                         reinterpret_cast<const std::uint8_t*>(picture.data()) + picture.size());
            mime_type = apic->mimeType().to8Bit(true);
            return true;
        }
        return false;
    } catch (...) {
        // The outputs are cleared again, because an exception can come after bytes was already
        // filled.
        mime_type.clear();
        bytes.clear();
        return false;
    }
}

std::unique_ptr<CkrImage> read_cover_art(const std::string& path) {
    try {
        bool handled = false;
        std::unique_ptr<CkrImage> image = mpeg_cover(path, handled);
        if (handled) return image;
        return mp4_cover(path);
    } catch (...) {
        return nullptr;
    }
}
