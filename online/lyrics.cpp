/*
 * Reads a track's lyrics from its tags or from ".txt" and ".lrc" side files beside it, fetches
 * them from the lyrics service over HTTP, and saves or deletes them. read_lyrics goes through
 * read_kind, which sends side files to read_side_bytes (non-blocking open, regular files only,
 * size cap) and then read_side_file (line ends, byte order mark, UTF-8). search_lyrics_online
 * builds the query from the lowered artist and title and hands the answer body to
 * extract_lyric_text. That function first checks the document with TinyXML, then scans the raw
 * text itself so white space survives, decoding references through decode_references. The
 * service's base address is the only shared state, kept under service_lock.
 */
#include "online/lyrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include <tinyxml.h>

#include "http/http_query.h"
#include "http/http_utils.h"
#include "metadata/tag_frames.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace {

const char* const default_service_url = "http://api.chartlyrics.com";
const char* const service_origin = "ChartLyrics";
// The service's answers are a few KiB; anything far larger is not one.
constexpr int64_t max_answer_bytes = int64_t(2) << 20;
constexpr int lookup_connect_timeout_ms = 5000;
constexpr int lookup_total_timeout_ms = 20000;

// Guards service_url_override, which set_lyrics_service_url writes and lyrics_service_url reads
// from any thread; an empty override means the default address.
std::mutex service_lock;
std::string service_url_override;

std::string side_file(const std::string& path, const char* extension) {
    return path_folder(path) + path_stem(path) + extension;
}

// The bytes of a side file, "" when there is none. Side files lie in the
// users' shares: one is read only when it is a regular file (opened without
// blocking, so a FIFO named like one never stalls the reader) of at most
// kMaxTagLyricsBytes; a larger one is treated as absent, as in the tags.
std::string read_side_bytes(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of child processes and O_NOCTTY stops a terminal device
    // from becoming the controlling terminal; the type check below happens only after this open
    // succeeds.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::string();
    std::string raw;
    struct stat st;
    // fstat runs on the open descriptor rather than the path, so the file checked is the file
    // read; a non-regular or oversized file leaves ok false, the loop never runs and "" is
    // returned.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxTagLyricsBytes;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other error sets ok to false and ends the loop, and
        // end of file (n == 0) keeps ok true.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        raw.append(buffer, std::size_t(n));
        if (raw.size() > kMaxTagLyricsBytes) ok = false;  // it grew meanwhile
    }
    ::close(fd);
    // Any failure yields "", never a partially read text.
    return ok ? raw : std::string();
}

// A side file's text as UTF-8: a byte order mark dropped, legacy 8-bit text
// converted, CR LF read as LF and every line (the last one too) ending in "\n".
std::string read_side_file(const std::string& path) {
    // Line ends are converted first and the byte order mark is checked afterwards; an empty text
    // skips ensure_utf8 and is returned as is.
    std::string text = text_with_lf_lines(read_side_bytes(path));
    if (str_utils::starts_with(text, "\xEF\xBB\xBF")) text.erase(0, 3);
    return text.empty() ? text : str_utils::ensure_utf8(text);
}

// An unknown kind reads nothing, so read_lyrics then falls through to its fixed order of places.
std::string read_kind(const std::string& path, int kind) {
    switch (kind) {
        case lyrics_in_tags:
            return read_tag_lyrics(path);
        case lyrics_in_txt:
            return read_side_file(side_file(path, ".txt"));
        case lyrics_in_lrc:
            return read_side_file(side_file(path, ".lrc"));
        default:
            return std::string();
    }
}

// An empty text also counts as blank, so search_lyrics_online treats an empty Lyric like a missing
// one.
bool is_blank(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

// The five predefined entities and numeric character references; anything
// else is copied as it stands.
std::string decode_references(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const std::size_t semi = text.find(';', i + 1);
        // A '&' with no later ';', or with the ';' more than 12 characters after it, is copied
        // literally and scanning resumes at the next character.
        if (semi == std::string::npos || semi - i > 12) {
            out += text[i++];
            continue;
        }
        const std::string name = text.substr(i + 1, semi - i - 1);
        bool done = true;
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() >= 2 && name[0] == '#') {
            // "#x" or "#X" selects hexadecimal digits; "&#x;" leaves start equal to the name's
            // size, so valid is false and the text is copied unchanged.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::size_t start = hex ? 2 : 1;
            uint32_t cp = 0;
            bool valid = start < name.size();
            for (std::size_t k = start; valid && k < name.size(); ++k) {
                const char c = name[k];
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                    digit = (c | 0x20) - 'a' + 10;
                else {
                    valid = false;
                    break;
                }
                // Example: "&#x41;" accumulates 4*16+1 = 65 and appends 'A'; "&#65;" gives the
                // same value in decimal.
                cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
                // Once the value passes 0x10FFFF it is pinned at 0x110000, so multiplying it by 16
                // and adding a digit stays far below the uint32_t limit.
                if (cp > 0x10FFFF) cp = 0x110000;  // stays invalid, never overflows
            }
            if (valid)
                str_utils::append_utf8(out, cp == 0 ? 0xFFFD : cp);  // no NUL inside a text
            else
                done = false;
        } else {
            done = false;
        }
        // On success the whole reference through ';' is consumed; otherwise only the '&' is
        // copied, so "&nbsp;" survives character by character.
        if (done) {
            i = semi + 1;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The end ('>') of the tag that starts at `lt`, quotes of attribute values
// respected; npos when there is none.
std::size_t tag_end(const std::string& xml, std::size_t lt) {
    // Quote tracking stops a '>' inside an attribute value, as in a="x>y", from being taken as the
    // tag's end.
    char quote = 0;
    for (std::size_t i = lt + 1; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

bool starts_at(const std::string& text, std::size_t at, const char* part) {
    // compare takes at most the part's length; a shorter remainder compares unequal, and a
    // position equal to the text's size is allowed.
    return text.compare(at, std::char_traits<char>::length(part), part) == 0;
}

}  // namespace

std::string extract_lyric_text(const std::string& answer) {
    // Only a well-formed document with the element is looked at further.
    {
        TiXmlDocument doc;
        // A malformed answer, or one without the element at that path, returns "" before the
        // hand-made scan below ever runs.
        if (!xml_parse_bytes(doc, answer, xml_outside_max_depth)) return std::string();
        if (xml_find_element(&doc, "/GetLyricResult/Lyric") == nullptr) return std::string();
    }
    // XML reads CR LF and a lone CR as LF.
    std::string xml;
    // Normalising line ends here matches what an XML parser delivers: "a\r\nb" becomes "a\nb", and
    // a lone "\r" becomes "\n".
    xml.reserve(answer.size());
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '\r') {
            xml += '\n';
            if (i + 1 < answer.size() && answer[i + 1] == '\n') ++i;
        } else {
            xml += answer[i];
        }
    }

    // depth counts open elements: the root opens at depth 0, so its direct children are seen at
    // depth 1.
    int depth = 0;
    std::size_t p = 0;
    for (;;) {
        const std::size_t lt = xml.find('<', p);
        if (lt == std::string::npos) return std::string();
        std::size_t end;
        if (starts_at(xml, lt, "<!--")) {
            end = xml.find("-->", lt + 4);
            if (end == std::string::npos) return std::string();
            p = end + 3;
            continue;
        }
        if (starts_at(xml, lt, "<![CDATA[")) {
            end = xml.find("]]>", lt + 9);
            if (end == std::string::npos) return std::string();
            p = end + 3;
            continue;
        }
        if (starts_at(xml, lt, "<?")) {
            end = xml.find("?>", lt + 2);
            if (end == std::string::npos) return std::string();
            p = end + 2;
            continue;
        }
        if (starts_at(xml, lt, "<!")) {  // a document type declaration
            // Brackets are counted so that a '>' inside an internal subset "[...]" does not end
            // the declaration.
            int brackets = 0;
            end = std::string::npos;
            for (std::size_t i = lt + 2; i < xml.size(); ++i) {
                if (xml[i] == '[')
                    ++brackets;
                else if (xml[i] == ']')
                    --brackets;
                else if (xml[i] == '>' && brackets <= 0) {
                    end = i;
                    break;
                }
            }
            if (end == std::string::npos) return std::string();
            p = end + 1;
            continue;
        }
        end = tag_end(xml, lt);
        if (end == std::string::npos) return std::string();
        p = end + 1;
        // An end tag closes one level; once the root has closed without a Lyric child, the answer
        // holds no lyrics.
        if (xml[lt + 1] == '/') {
            if (--depth <= 0) return std::string();  // the root ended without the element
            continue;
        }
        std::size_t name_end = lt + 1;
        // A carriage return cannot appear here because every one was turned into "\n" above.
        while (name_end < end && xml[name_end] != ' ' && xml[name_end] != '\t' && xml[name_end] != '\n' &&
               xml[name_end] != '/' && xml[name_end] != '>') {
            ++name_end;
        }
        const std::string name = xml.substr(lt + 1, name_end - lt - 1);
        // A self-closing tag ends in "/>", so "<Lyric/>" holds no text and opens no new depth.
        const bool empty = xml[end - 1] == '/';
        // The first element found must be the root GetLyricResult; any other root gives "".
        if (depth == 0 && name != "GetLyricResult") return std::string();
        // Only a Lyric directly under the root is taken; one nested deeper is skipped because its
        // depth is not 1.
        if (depth == 1 && name == "Lyric") {
            if (empty) return std::string();
            // The element's first child, when it is text.
            if (starts_at(xml, p, "<![CDATA[")) {
                const std::size_t cdata_end = xml.find("]]>", p + 9);
                return cdata_end == std::string::npos ? std::string() : xml.substr(p + 9, cdata_end - p - 9);
            }
            const std::size_t next = xml.find('<', p);
            if (next == std::string::npos) return std::string();
            return decode_references(xml.substr(p, next - p));
        }
        if (!empty) ++depth;
    }
}

void set_lyrics_service_url(const std::string& base_url) {
    std::lock_guard<std::mutex> guard(service_lock);
    service_url_override = base_url;
}

std::string lyrics_service_url() {
    std::lock_guard<std::mutex> guard(service_lock);
    // The override is copied while the lock is held, so a concurrent set cannot tear the string
    // being read.
    return service_url_override.empty() ? std::string(default_service_url) : service_url_override;
}

lyrics read_lyrics(const std::string& path, int preferred_kind) {
    lyrics result;
    std::string text = read_kind(path, preferred_kind);
    // The preferred kind is read once more inside this loop when it gave nothing; the loop stops
    // at the first non-empty text.
    for (int kind : {lyrics_in_tags, lyrics_in_txt, lyrics_in_lrc}) {
        if (!text.empty()) break;
        text = read_kind(path, kind);
    }
    result.text = text;
    return result;
}

lyrics search_lyrics_online(const std::string& artist, const std::string& title, const string_list& words) {
    lyrics result;
    std::string song = str_utils::to_lower(title);
    string_set dropped;
    for (const std::string& w : words) {
        const std::string word = str_utils::to_lower(str_utils::trim(w));
        if (!word.empty()) dropped.insert(word);
    }
    // Accent folding of the title happens only when words are given, while the artist below is
    // always folded.
    if (!words.empty()) {
        song = str_utils::remove_words(song, dropped);
        song = str_utils::remove_accents(song, true);
    }
    const std::string singer = str_utils::remove_accents(str_utils::to_lower(artist), true);

    std::string base = lyrics_service_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    http_query q(base + "/apiv1.asmx/SearchLyricDirect?artist=" + url_encode(singer) + "&song=" + url_encode(song));
    q.set_timeouts(lookup_connect_timeout_ms, lookup_total_timeout_ms);
    q.set_max_body_size(max_answer_bytes);
    // No answer or a non-2xx status returns default lyrics: not modified, empty origin and empty
    // text.
    if (!q.perform(false, 0) || !q.succeeded()) return result;

    const std::string text = extract_lyric_text(q.body());
    if (is_blank(text)) return result;
    result.modified = true;
    result.origin = service_origin;
    result.text = str_utils::ensure_ansi(text);
    return result;
}

bool save_lyrics(const std::string& path, const std::string& text, int kind) {
    const std::string txt = side_file(path, ".txt");
    const std::string lrc = side_file(path, ".lrc");

    std::string prepared = str_utils::trim(text);
    // LF becomes CR LF only when the trimmed text holds no CR LF pair, e.g. "a\nb" becomes
    // "a\r\nb"; a text already mixing both forms is stored as it is.
    if (prepared.find("\r\n") == std::string::npos) {
        std::string converted;
        converted.reserve(prepared.size() + prepared.size() / 16);
        for (char c : prepared) {
            if (c == '\n') converted += '\r';
            converted += c;
        }
        prepared.swap(converted);
    }

    // The test is on the untrimmed text, so a text of spaces writes an empty prepared text to the
    // chosen place instead of deleting everywhere.
    if (!text.empty()) {
        switch (kind) {
            case lyrics_in_tags:
                return write_tag_lyrics(path, prepared);
            case lyrics_in_txt:
                return replace_file(txt, prepared);
            case lyrics_in_lrc:
                return replace_file(lrc, prepared);
            default:
                return false;
        }
    }

    // Delete everywhere.
    bool ok = write_tag_lyrics(path, std::string());
    for (const std::string& file : {txt, lrc}) {
        // A side file that is already absent (ENOENT) counts as removed; any other unlink error
        // makes the result false, though the other file is still tried.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) ok = false;
    }
    return ok;
}
