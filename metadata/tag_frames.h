#pragma once
// Tag-frame helpers over TagLib: the text of one ID3v2 frame, removal of the
// frames of an id, the lyrics frames of an MP3 file, the picture embedded in
// an MP3 file and the cover art of an MP3 or MP4 file decoded to a CkrImage.
// The lyrics operations, the media parser and the thumbnailer share them.
//
// Only MPEG audio files (ID3v2 tags) and MP4 files are handled; any other
// file yields nothing. TagLib 1.13 takes nearly any file for MPEG audio, so a
// file counts as MPEG audio here only when TagLib also finds a valid MPEG
// frame in it; without that check a lyrics write would put an ID3v2 tag in
// front of a WAV, FLAC or MP4 file and damage it.
//
// Text is UTF-8 in both directions (TagLib strings through to8Bit(true) and
// String::UTF8).
//
// Files come from the users' shares and are untrusted:
//   - files are opened through a descriptor that must be a regular file, so
//     a FIFO or device named like an MP3 never blocks the caller; readers
//     open read-only, so reading never counts as a write for a watcher;
//   - a picture larger than kMaxTagPictureBytes and lyrics larger than
//     kMaxTagLyricsBytes are treated as absent rather than copied or decoded;
//   - nothing is thrown out of these functions and none writes a log line:
//     they report by their results only.
//
// Every function may be called from any thread; calls on different files
// run independently (TagLib objects are local to each call).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/CkrImage.h"

namespace TagLib {
namespace ID3v2 {
class Tag;
}  // namespace ID3v2
}  // namespace TagLib

// Largest embedded picture that is copied out or decoded: 32 MiB.
constexpr std::size_t kMaxTagPictureBytes = std::size_t(32) << 20;
// Largest lyrics text that is read out of a tag: 1 MiB of UTF-8.
constexpr std::size_t kMaxTagLyricsBytes = std::size_t(1) << 20;

// TagLib's text form of the first frame with the four-character id, in
// UTF-8; "" when there is no tag or no such frame.
std::string read_tag_frame_text(const TagLib::ID3v2::Tag* tag, const std::string& frame_id);

// Removes and deletes every frame with the id from the tag in memory;
// nothing happens without a tag.
void remove_tag_frames(TagLib::ID3v2::Tag* tag, const std::string& frame_id);

// The lyrics kept in an MP3 file's ID3v2 tag: the synchronised entries of the
// first "SYLT" frame, one line each (joined by "\n"); when that gives no text,
// the text of the first "USLT" frame. "" for a file that is not MPEG audio,
// has no or an empty ID3v2 tag, or no lyrics.
std::string read_tag_lyrics(const std::string& path);

// Replaces the lyrics of an MP3 file: every "USLT" and "SYLT" frame is
// removed and one "USLT" frame holding the text is added (also for an empty
// text), then the file is saved with TagLib's default MPEG save (ID3v2.4;
// an ID3v1 tag is filled from it). The frame's encoding is Latin-1 when the
// text fits it, else UTF-16, so any text survives; malformed UTF-8 bytes
// become U+FFFD. False, with the file untouched, for a file that is not MPEG
// audio or cannot be opened for writing; false when the save fails.
bool write_tag_lyrics(const std::string& path, const std::string& text);

// The first picture embedded in an MP3 file's ID3v2 tag: the first "APIC"
// frame whose picture holds at least one byte (and at most
// kMaxTagPictureBytes). On success the MIME type and a copy of the bytes are
// set and the result is true; otherwise both are cleared and it is false.
bool read_embedded_picture(const std::string& path, std::string& mime_type, std::vector<std::uint8_t>& bytes);

// The cover of an MP3 or MP4 file decoded at full size: for MPEG audio with
// an "APIC" frame, the picture of the first such frame (null when it cannot
// be decoded); otherwise the first cover of an MP4 file's "covr" item. Null
// for any other file.
std::unique_ptr<CkrImage> read_cover_art(const std::string& path);
