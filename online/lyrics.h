#pragma once
// The lyrics of an audio track: read from where they are kept with the file,
// looked up online, and saved.
//
// A track's lyrics are kept in three places, all named after the audio file:
// its ID3v2 tags (metadata/tag_frames.h), and "<stem>.txt" and
// "<stem>.lrc" in the same folder. A ".lrc" file is handled as plain text
// like a ".txt" file (its time stamps are neither read nor written apart).
//
// Text is UTF-8. Side files written elsewhere in a legacy 8-bit code page are
// read as Windows-1252 and converted; a UTF-8 byte order mark is dropped.
// A side file that is not a regular file (a FIFO is never waited on) or
// holds more than kMaxTagLyricsBytes counts as absent.
// Saved side files have CR LF line ends and replace the old file atomically
// (a temporary file in the same folder renamed over it).
//
// The online lookup asks the lyrics service (ChartLyrics) with an HTTP GET of
// "<service>/apiv1.asmx/SearchLyricDirect?artist=<a>&song=<t>" and takes the
// text of /GetLyricResult/Lyric from its XML answer. The answer is outside
// input: it is capped in size, must come with a 2xx status, and its Lyric
// text is taken by a small extraction of its own that keeps the white space
// exactly as sent (line breaks included) and decodes character references;
// TinyXML's process-wide white-space setting is never touched (it is chosen
// once at start-up, and other threads parse meanwhile).
//
// Every function may be called from any thread; none throws.
#include <string>

#include "utils/str_utils.h"

struct lyrics {
    bool modified = false;  // not yet saved with the file (the web answer's "modified")
    std::string origin;     // "ChartLyrics" for downloaded lyrics, else ""
    std::string text;       // lines separated by line ends; "" when there are none
};

// Kinds of place, as general/save_lyrics_type numbers them.
enum lyrics_kind : int { lyrics_in_tags = 0, lyrics_in_txt = 1, lyrics_in_lrc = 2 };

// The lyrics kept with the file: the preferred kind first, then the tags,
// the ".txt" file and the ".lrc" file; the first non-empty text, not
// modified, empty origin. Empty lyrics when there are none.
lyrics read_lyrics(const std::string& path, int preferred_kind);

// The lyrics service's answer for the artist and title. The title is lowered
// and, when `words` is not empty, those words (trimmed, lowered; e.g. the
// navigation's mute prefixes) are removed from it and its accents folded;
// the artist is lowered and its accents folded. Found lyrics are modified,
// origin "ChartLyrics"; a failure or an empty Lyric gives empty lyrics.
lyrics search_lyrics_online(const std::string& artist, const std::string& title, const string_list& words);

// Saves the text with the file: trimmed of spaces, and with every LF made
// CR LF unless the text already holds a CR LF pair. Kind 0 writes the tags,
// 1 the ".txt" file, 2 the ".lrc" file (any other kind: false). A text of
// spaces only stores an empty text. An empty text deletes the lyrics
// everywhere: the tag frames are emptied and both side files removed; true
// only when the tag write succeeded and every existing side file was removed.
bool save_lyrics(const std::string& path, const std::string& text, int kind);

// The lyrics service's base address ("http://api.chartlyrics.com" when
// unset). Tests point it at a fake service; "" restores the default.
void set_lyrics_service_url(const std::string& base_url);
std::string lyrics_service_url();

// The text of the first "Lyric" child element of the root element
// "GetLyricResult" of a lyrics service answer, white space kept and character
// references decoded; "" when the answer is not such a document or the
// element holds no text. Exposed for tests.
std::string extract_lyric_text(const std::string& xml);
