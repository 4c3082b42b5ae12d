// Lyrics in tags and side files of real MP3 files, and the online lookup
// against a fake lyrics service on 127.0.0.1.
#include "online/lyrics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "metadata/tag_frames.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/media_generator.h"
#include "tests/support/ports.h"
#include "tests/support/temp_folder.h"

namespace {

// True when stat succeeds on the path, whatever kind of file is there.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Fixture in a temporary folder. A track's side files share its stem, as the tests write them:
// "song.mp3" goes with "song.txt" and "song.lrc".
class Lyrics : public kr_test::temp_folder_test {
protected:
    // A tagless MP3 (ffmpeg runs once per test; later files are copies).
    std::string mp3(const std::string& name) {
        // The first call in a test has make_tone write a half-second tone with "-id3v2_version 0"
        // passed, and keeps its bytes; later calls only write those bytes under a new name.
        if (tone_.empty()) {
            tone_ = kr_test::temp_folder::read_file(
                kr_test::make_tone(tmp.file("tone_source.mp3"), 0.5, "", {"-id3v2_version", "0"}));
        }
        return tmp.write_file(name, tone_);
    }

private:
    // Bytes of the generated tone; empty until the first mp3 call of a test.
    std::string tone_;
};

// With tags and a .txt both present, the kind asked for wins. Read from the .txt, CR LF becomes LF
// and a final newline is added; read from tags, the text comes back as stored.
TEST_F(Lyrics, ReadingPrefersTheKindAskedForThenTagsTxtLrc) {
    const std::string both = mp3("both.mp3");
    ASSERT_TRUE(write_tag_lyrics(both, "from tags"));
    tmp.write_file("both.txt", "from txt\r\nline 2");
    EXPECT_EQ(read_lyrics(both, lyrics_in_txt).text, "from txt\nline 2\n");
    EXPECT_EQ(read_lyrics(both, lyrics_in_tags).text, "from tags");
    EXPECT_EQ(read_lyrics(both, lyrics_in_lrc).text, "from tags");  // no .lrc: tags first

    // With only a .lrc present, every kind, even 7, which is none of the three constants, falls
    // through to it. Text read from disk is not marked modified and has no origin.
    const std::string lrc_only = mp3("lrc only.mp3");
    tmp.write_file("lrc only.lrc", "[00:01.00]sung");
    for (int kind : {0, 1, 2, 7}) {
        const lyrics l = read_lyrics(lrc_only, kind);
        EXPECT_EQ(l.text, "[00:01.00]sung\n") << kind;
        EXPECT_FALSE(l.modified);
        EXPECT_EQ(l.origin, "");
    }

    // Side files from elsewhere: a byte order mark is dropped, Latin-1 becomes UTF-8.
    const std::string legacy = mp3("legacy.mp3");
    // The lone high byte is not valid UTF-8, so it is read as Latin-1 and comes back as its
    // two-byte UTF-8 form.
    tmp.write_file("legacy.txt", "caf\xE9");
    EXPECT_EQ(read_lyrics(legacy, lyrics_in_txt).text, "caf\xC3\xA9\n");
    tmp.write_file("legacy.lrc", "\xEF\xBB\xBFna\xC3\xAFve");
    EXPECT_EQ(read_lyrics(legacy, lyrics_in_lrc).text, "na\xC3\xAFve\n");

    // A track that does not exist gives empty text, not an error.
    EXPECT_EQ(read_lyrics(tmp.file("nothing.mp3"), lyrics_in_tags).text, "");
}

// A side file that cannot be lyrics is passed over for the next place: a
// FIFO (opening it must not wait for a writer) and an oversized file.
TEST_F(Lyrics, FifoAndOversizedSideFilesCountAsAbsent) {
    const std::string fifo = mp3("fifo.mp3");
    // fifo.txt is a named pipe with no writer; the read must pass over it to fifo.lrc.
    ASSERT_EQ(::mkfifo(tmp.file("fifo.txt").c_str(), 0600), 0);
    tmp.write_file("fifo.lrc", "sung");
    const std::string big = mp3("big.mp3");
    // kMaxTagLyricsBytes + 1 bytes is over the limit, so the .lrc text "sung" is read instead.
    tmp.write_file("big.txt", std::string(kMaxTagLyricsBytes + 1, 'a'));
    tmp.write_file("big.lrc", "sung");
    for (const std::string& track : {fifo, big}) EXPECT_EQ(read_lyrics(track, lyrics_in_txt).text, "sung\n") << track;
    // One byte under the limit is accepted; the added final newline makes the text exactly
    // kMaxTagLyricsBytes long.
    tmp.write_file("big.txt", std::string(kMaxTagLyricsBytes - 1, 'a'));
    EXPECT_EQ(read_lyrics(big, lyrics_in_txt).text.size(), kMaxTagLyricsBytes);
}

// Saving to a side file turns each LF into CR LF, unless the text already holds a CR LF, in which
// case it is written unchanged. Spaces are trimmed from both ends but newlines are kept, so "
// a\nb\n  " is stored as "a\r\nb\r\n".
TEST_F(Lyrics, SavingSideFilesWritesCrLfOnce) {
    const std::string song = mp3("song.mp3");
    struct row {
        const char* given;
        const char* stored;
    };
    const row rows[] = {
        {"a\nb", "a\r\nb"},
        {"  a\nb\n  ", "a\r\nb\r\n"},  // trimmed of spaces only
        {"x\r\ny\nz", "x\r\ny\nz"},    // already CR LF: as it stands
        {"   ", ""},                   // spaces only: an empty text, not a deletion
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.given);
        ASSERT_TRUE(save_lyrics(song, r.given, lyrics_in_txt));
        EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("song.txt")), r.stored);
        ASSERT_TRUE(save_lyrics(song, r.given, lyrics_in_lrc));
        EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("song.lrc")), r.stored);
    }
    // The text of spaces only left song.txt in place as an empty file.
    EXPECT_TRUE(exists(tmp.file("song.txt")));
    // Kind 3 names no place to save to, so the save fails.
    EXPECT_FALSE(save_lyrics(song, "text", 3));

    // Tag lyrics are stored with CR LF line ends too.
    ASSERT_TRUE(save_lyrics(song, "one\ntwo", lyrics_in_tags));
    EXPECT_EQ(read_tag_lyrics(song), "one\r\ntwo");
}

// Saving "" removes the lyrics from the tags and from both side files, whatever kind is given.
TEST_F(Lyrics, AnEmptyTextDeletesEverywhere) {
    const std::string song = mp3("song.mp3");
    ASSERT_TRUE(write_tag_lyrics(song, "tag text"));
    tmp.write_file("song.txt", "txt");
    tmp.write_file("song.lrc", "lrc");
    EXPECT_TRUE(save_lyrics(song, "", lyrics_in_txt));
    EXPECT_EQ(read_tag_lyrics(song), "");
    EXPECT_FALSE(exists(tmp.file("song.txt")));
    EXPECT_FALSE(exists(tmp.file("song.lrc")));
    EXPECT_EQ(read_lyrics(song, lyrics_in_tags).text, "");
    // Nothing left to delete is no failure.
    EXPECT_TRUE(save_lyrics(song, "", lyrics_in_tags));

    // A file whose tags cannot be written: the side files still go, the
    // result tells that not everything succeeded.
    const std::string text_file = tmp.write_file("notes.mp3", "not audio at all");
    tmp.write_file("notes.txt", "txt");
    EXPECT_FALSE(save_lyrics(text_file, "", lyrics_in_txt));
    EXPECT_FALSE(exists(tmp.file("notes.txt")));
    EXPECT_EQ(kr_test::temp_folder::read_file(text_file), "not audio at all");
}

// Each online test points the lookup at its own fake service, and TearDown sets the address back
// to empty.
class LyricsOnline : public ::testing::Test {
protected:
    void TearDown() override { set_lyrics_service_url(""); }
};

// Artist and title are lowered, a leading word from the mute list is dropped ("The Wall" gives
// "wall"; "L'Amour" gives "amour", as "L'" needs no space), and the result is URL-encoded into a
// SearchLyricDirect request. The Lyric element's text comes back with its entities decoded and CR
// LF turned into LF, while its spaces at the ends and inside are kept.
TEST_F(LyricsOnline, AsksTheServiceWithSearchKeys) {
    kr_test::fake_http_service service;
    set_lyrics_service_url(service.url("/"));
    const std::vector<std::pair<std::string, std::string>> xml = {{"Content-Type", "text/xml; charset=utf-8"}};
    service.set_answer("GET", "/apiv1.asmx/SearchLyricDirect?artist=pink%20floyd&song=wall",
                       {200, xml, "<GetLyricResult><Lyric>l1\nl2</Lyric></GetLyricResult>"});
    service.set_answer("GET", "/apiv1.asmx/SearchLyricDirect?artist=beyonce&song=amour",
                       {200, xml,
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                        "<GetLyricResult xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                        "xmlns=\"http://api.chartlyrics.com/\">\r\n"
                        "  <TrackId>0</TrackId>\r\n  <LyricSong>L'Amour</LyricSong>\r\n"
                        "  <Lyric>  Caf&#233; &amp; cr&#xE8;me\r\n\r\n    indented  line </Lyric>\r\n"
                        "</GetLyricResult>"});
    // Recorded so the end of the test can check that the lookup leaves TinyXML's global mode as it
    // found it.
    const int condensed = TiXmlBase::IsWhiteSpaceCondensed();
    const string_list mute{"The", "Das", "Le", "La", "Les", "L'"};

    lyrics found = search_lyrics_online("Pink Floyd", "The Wall", mute);
    EXPECT_TRUE(found.modified);
    EXPECT_EQ(found.origin, "ChartLyrics");
    EXPECT_EQ(found.text, "l1\nl2");

    found = search_lyrics_online("Beyonc\xC3\xA9", "L'Amour", mute);
    EXPECT_EQ(found.text, "  Caf\xC3\xA9 & cr\xC3\xA8me\n\n    indented  line ");

    // Without words the title is only lowered.
    found = search_lyrics_online("A", "The \xC3\x89t\xC3\xA9", {});
    // No answer is set for this target, so the fake service gives 404 and the text is "".
    EXPECT_EQ(found.text, "");  // the service's 404
    // With an empty mute list the leading "the" stays, and the other bytes are percent-encoded
    // with lowercase hex digits.
    EXPECT_EQ(service.requests().back().target, "/apiv1.asmx/SearchLyricDirect?artist=a&song=the%20%c3%89t%c3%a9");

    // The process-wide white-space mode is left alone.
    EXPECT_EQ(TiXmlBase::IsWhiteSpaceCondensed(), condensed);
}

// Only a 200 answer whose Lyric element holds more than white space gives lyrics. A 500, even with
// a Lyric in its body, empty or blank Lyric elements, other elements and non-XML bodies all give a
// result that is empty, unmodified and without origin.
TEST_F(LyricsOnline, FailuresGiveEmptyLyrics) {
    kr_test::fake_http_service service;
    set_lyrics_service_url(service.url(""));
    const kr_test::fake_http_service::answer answers[] = {
        {500, {}, "<GetLyricResult><Lyric>words</Lyric></GetLyricResult>"},
        {200, {}, "<GetLyricResult><Lyric></Lyric></GetLyricResult>"},
        {200, {}, "<GetLyricResult><Lyric>  \n </Lyric></GetLyricResult>"},
        {200, {}, "<GetLyricResult><Lyric/></GetLyricResult>"},
        {200, {}, "<GetLyricResult><Other>words</Other></GetLyricResult>"},
        {200, {}, "<html><body>Lyric</body></html>"},
        {200, {}, "Lyric: words"},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.body);
        service.set_default(a);
        const lyrics l = search_lyrics_online("a", "b", {});
        EXPECT_FALSE(l.modified);
        EXPECT_EQ(l.origin, "");
        EXPECT_EQ(l.text, "");
    }
    set_lyrics_service_url("http://127.0.0.1:" + std::to_string(kr_test::free_port()));
    EXPECT_EQ(search_lyrics_online("a", "b", {}).text, "");
}

// Only the first Lyric element directly under a GetLyricResult root counts; one nested deeper, one
// inside a comment and later siblings are skipped. CDATA is kept raw, and known entities are
// decoded while an unknown one stays as written. A reference to character 0 is replaced, not kept.
// CR LF and a lone CR both become LF. Another root, an unclosed element or "" give "".
TEST(LyricText, TakesTheFirstLyricChildOfTheRoot) {
    struct row {
        const char* xml;
        const char* text;
    };
    const row rows[] = {
        {"<GetLyricResult><Lyric>a\n b</Lyric></GetLyricResult>", "a\n b"},
        {"<GetLyricResult><Info><Lyric>deep</Lyric></Info><Lyric>direct</Lyric></GetLyricResult>", "direct"},
        {"<GetLyricResult><!-- <Lyric>no</Lyric> --><Lyric a=\"x>y\">yes</Lyric><Lyric>2nd</Lyric></GetLyricResult>",
         "yes"},
        {"<GetLyricResult><Lyric><![CDATA[<b>raw</b> & \n]]></Lyric></GetLyricResult>", "<b>raw</b> & \n"},
        {"<GetLyricResult><Lyric>a &lt;b&gt; &quot;c&quot; &apos;d&apos; &unknown; &#0; &#x1F600;</Lyric>"
         "</GetLyricResult>",
         "a <b> \"c\" 'd' &unknown; \xEF\xBF\xBD \xF0\x9F\x98\x80"},
        {"<GetLyricResult><Lyric>one\r\ntwo\rthree</Lyric></GetLyricResult>", "one\ntwo\nthree"},
        {"<Other><Lyric>x</Lyric></Other>", ""},
        {"<GetLyricResult><Lyric>unclosed</GetLyricResult>", ""},
        {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(extract_lyric_text(r.xml), r.text) << r.xml;
}

// An answer of the service's size limit nested that deep would overflow the
// stack of a recursive parse; it is refused unparsed.
TEST(LyricText, DeeplyNestedAnswersGiveNoText) {
    // The second level's attribute value holds "/>" inside quotes, so the tag still opens a level
    // rather than closing itself.
    for (const std::string& level : {std::string("<a>"), std::string("<a b='/>'>")}) {
        std::string answer = "<GetLyricResult><Lyric>x</Lyric>";
        while (answer.size() < (std::size_t(2) << 20) - level.size()) answer += level;
        EXPECT_EQ(extract_lyric_text(answer), "") << level;
    }
}

}  // namespace
