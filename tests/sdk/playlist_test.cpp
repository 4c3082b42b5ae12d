/*
 * Exercises the playlist type's M3U reading and writing and its checks on playlist names, each
 * against real files in a temporary folder. The fixture writes list text under lists/ and reads it
 * back, so relative entry paths are expected joined to that folder, and expect_entries compares
 * artist, title, path and duration entry by entry. The reading tests cover headers, properties,
 * path forms, line ends, a byte order mark, byte encodings, overlong lines, the entry limit and
 * the paths-only read. The writing tests cover the CRLF block layout, round trips and failures.
 */
#include "sdk/playlist.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"

using namespace std::string_literals;

namespace {

// Each test gets tmp, a folder of its own; read() uses x.m3u unless told otherwise, which lets a
// test reopen lists/x.m3u by path.
class Playlist : public kr_test::temp_folder_test {
protected:
    // Writes the text as lists/<name> and reads it back.
    playlist read(const std::string& text, const std::string& name = "x.m3u") {
        playlist p;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function; a failed
        // read still returns the playlist so the later checks report.
        EXPECT_TRUE(p.read_m3u(tmp.write_file("lists/" + name, text)));
        return p;
    }
    // The result ends in a separator, so "a.mp3" in a list is expected back as lists() + "a.mp3".
    std::string lists() const { return tmp.path() + "lists/"; }
};

playlist_entry entry(const std::string& artist, const std::string& title, const std::string& path, int32_t duration) {
    playlist_entry e;
    e.artist = artist;
    e.title = title;
    e.path = path;
    e.duration = duration;
    return e;
}

void expect_entries(const playlist& p, const std::vector<playlist_entry>& want) {
    // An ASSERT here returns only from this helper, but it keeps the loop from indexing past
    // either vector; each failure is tagged with the entry index.
    ASSERT_EQ(p.entries.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(p.entries[i].artist, want[i].artist) << i;
        EXPECT_EQ(p.entries[i].title, want[i].title) << i;
        EXPECT_EQ(p.entries[i].path, want[i].path) << i;
        EXPECT_EQ(p.entries[i].duration, want[i].duration) << i;
    }
}

}  // namespace

TEST_F(Playlist, ReadsHeadersEntriesAndProperties) {
    playlist p = read(
        "#EXTM3U\n"
        "#PLAYLIST:Party\n"
        "#EXTINF:215,  Some Artist - A Title \n"
        "a.mp3\n"
        "\n"
        "   b.mp3   \n"           // no header: empty texts, 0
        "#EXTINF:10,A - B - C\n"  // further pieces are ignored
        "/music/c.mp3\n"
        "#extinf:33,Low - Case\n"  // recognised, but the prefix stays before the comma
        "d.mp3\n"
        "#EXTINF:44,Kept - Values\n"
        "#EXTINF:55 without comma\n"  // sets nothing
        "# a comment\n"
        "#URL:http://example.invalid/x\n"  // more than two pieces: not a property
        "e.mp3\n"
        "#EXTINF:-1,Radio\n"  // one piece: the artist
        "HTTP://radio.invalid/stream\n"
        "#EXTINF: 99999999999,Big\n"
        "f.mp3\n");
    EXPECT_EQ(p.name, "x");
    // "#EXTM3U" has no colon and "#URL:..." splits into more than two pieces, so only the PLAYLIST
    // line becomes an extra.
    EXPECT_EQ(p.extras, (std::map<std::string, std::string>{{"PLAYLIST", "Party"}}));
    // For e.mp3: the header with 44 is pending, the header without a comma, the comment and the
    // URL line change nothing, so e.mp3 gets "Kept", "Values", 44; the oversized duration clamps
    // to INT32_MAX.
    expect_entries(p, {
                          entry("Some Artist", "A Title", lists() + "a.mp3", 215),
                          entry("", "", lists() + "b.mp3", 0),
                          entry("A", "B", "/music/c.mp3", 10),
                          entry("Low", "Case", lists() + "d.mp3", 0),
                          entry("Kept", "Values", lists() + "e.mp3", 44),
                          entry("Radio", "", "HTTP://radio.invalid/stream", -1),
                          entry("Big", "", lists() + "f.mp3", INT32_MAX),
                      });
}

TEST_F(Playlist, EntryPaths) {
    struct {
        std::string line;
        std::string path;  // "~/" is the playlist's folder
    } table[] = {
        {"a.mp3", "~/a.mp3"},
        {"./sub/a.mp3", "~/sub/a.mp3"},
        {"../music/a.mp3", "$/music/a.mp3"},  // "$/" the folder above it
        {"sub\\a.mp3", "~/sub/a.mp3"},        // Windows separators
        {"..\\music\\a.mp3", "$/music/a.mp3"},
        {"C:\\Music\\a.mp3", "C:/Music/a.mp3"},        // another system's drive: kept
        {"/music/we\\ird.mp3", "/music/we\\ird.mp3"},  // "\" is a name character beside "/"
        {"/music/a.mp3", "/music/a.mp3"},
        {"https://host.invalid/a.mp3", "https://host.invalid/a.mp3"},
    };
    for (auto& t : table) {
        playlist p = read(t.line + "\n");
        std::string want = t.path;
        // rfind(x, 0) == 0 tests for a prefix; "~/sub/a.mp3" becomes lists() + "sub/a.mp3", and
        // "$/" maps to tmp.path(), the parent of lists/, so ".." must be resolved, not kept.
        if (want.rfind("~/", 0) == 0) want = lists() + want.substr(2);
        if (want.rfind("$/", 0) == 0) want = tmp.path() + want.substr(2);
        // ASSERT stops the test before [0] is read from an empty list.
        ASSERT_EQ(p.entries.size(), 1u) << t.line;
        EXPECT_EQ(p.entries[0].path, want) << t.line;
    }
}

TEST_F(Playlist, AnyLineEndByteOrderMarkAndEncoding) {
    std::vector<std::string> lines = {"#EXTM3U", "#EXTINF:215,Beyonc\xC3\xA9 - Caf\xC3\xA9", "a.mp3",
                                      "",        "#EXTINF:7,Mot\xF6rhead - \xC9t\xE9",       "/m/\xE9t\xE9.mp3"};
    for (std::string end : {"\r\n"s, "\n"s, "\r"s}) {
        for (std::string bom : {""s, "\xEF\xBB\xBF"s}) {
            std::string text = bom;
            for (auto& l : lines) text += l + end;
            // Works for every end because end.size() is 1 or 2; the last path must then be read
            // without any terminator.
            text.resize(text.size() - end.size());  // the last line without a line end
            playlist p = read(text);
            // A combination shows as e.g. "end 2 bom 3" for CRLF with the mark.
            SCOPED_TRACE("end " + std::to_string(end.size()) + " bom " + std::to_string(bom.size()));
            // UTF-8 stays, Latin-1 (Windows-1252) becomes UTF-8; the mark is
            // no entry and no line keeps a CR.
            expect_entries(p, {
                                  entry("Beyonc\xC3\xA9", "Caf\xC3\xA9", lists() + "a.mp3", 215),
                                  entry("Mot\xC3\xB6rhead", "\xC3\x89t\xC3\xA9", "/m/\xC3\xA9t\xC3\xA9.mp3", 7),
                              });
        }
    }
    // A mark before an entry header.
    playlist p = read("\xEF\xBB\xBF#EXTINF:1,A - B\r\nb.mp3\r\n");
    // The mark is dropped even when the first line is an entry header rather than #EXTM3U.
    expect_entries(p, {entry("A", "B", lists() + "b.mp3", 1)});
}

// Read for the paths alone: the same paths, nothing else; text that is not
// printable ASCII converted wherever it stands in the line.
TEST_F(Playlist, PathsAloneAreTheSamePaths) {
    std::string text =
        "\xEF\xBB\xBF#EXTM3U\r\n#PLAYLIST:Party\r\n#EXTINF:215,  Some Artist - A Title \r\na.mp3\r\n"
        "   b.mp3   \r\n#extinf:33,Low - Case\r\n../d.mp3\r\n#EXTINF:55 without comma\r\n# c\r\n"
        "sub\\e.mp3\r\nHTTP://radio.invalid/stream\r\n";
    // Each round adds two entries and moves the one high byte through every position from 0 to 17
    // after "/m/", alongside a DEL in the title and a tab and control byte in the second path.
    for (std::size_t at = 0; at < 17; ++at) {
        std::string odd = "/m/" + std::string(at, 'x') + "\xE9" + std::string(17 - at, 'y') + ".mp3";
        text += "#EXTINF:1,\xE9t\xE9 - \x7F" + odd + "\r\n" + odd + "\r\n/m/tab\there\x01.mp3\n";
    }
    const playlist whole = read(text);
    playlist paths;
    // The second argument asks for the paths alone; it rereads the very file read() just wrote.
    ASSERT_TRUE(paths.read_m3u(lists() + "x.m3u", true));
    ASSERT_EQ(paths.entries.size(), whole.entries.size());
    for (std::size_t i = 0; i < whole.entries.size(); ++i) {
        EXPECT_EQ(paths.entries[i].path, whole.entries[i].path) << i;
        EXPECT_EQ(paths.entries[i].artist + paths.entries[i].title, "") << i;
        EXPECT_EQ(paths.entries[i].duration, 0) << i;
        EXPECT_EQ(whole.entries[i].path.find('\xE9'), std::string::npos) << whole.entries[i].path;
    }
    EXPECT_TRUE(paths.extras.empty());
    // Five entries come before the loop and each round adds two, so index 7 is the odd path of
    // round 1: one x, the converted byte, then sixteen y.
    EXPECT_EQ(whole.entries[7].path, "/m/x\xC3\xA9yyyyyyyyyyyyyyyy.mp3");
}

TEST_F(Playlist, OverlongLinesAreSkipped) {
    // longest + ".mp3" is exactly max_line_length and is kept; too_long is one byte over.
    std::string longest(playlist::max_line_length - 4, 'a');
    std::string too_long(playlist::max_line_length + 1, 'b');
    std::string huge(200000, 'c');
    // The skipped line does not drop the pending "A - B" header, and the huge line is skipped both
    // with a CRLF end and at end of file.
    playlist p = read("#EXTINF:1,A - B\n" + too_long + "\n" + longest + ".mp3\n" + huge + "\r\nz.mp3\n" + huge);
    expect_entries(p, {
                          entry("A", "B", lists() + longest + ".mp3", 1),
                          entry("", "", lists() + "z.mp3", 0),
                      });
}

// A list made elsewhere with more entries than a playlist holds gives its
// first ones; such a list is never written.
TEST_F(Playlist, AtMostMaxEntries) {
    std::string text;
    // Paths are numbered from 0, so the last one kept is max_entries - 1.
    for (std::size_t i = 0; i < playlist::max_entries + 5; ++i) text += "/m/" + std::to_string(i) + ".mp3\n";
    playlist p = read(text);
    ASSERT_EQ(p.entries.size(), playlist::max_entries);
    EXPECT_EQ(p.entries.back().path, "/m/" + std::to_string(playlist::max_entries - 1) + ".mp3");
    // Exactly max_entries can be written; one more makes the write fail without creating the file.
    ASSERT_TRUE(p.write_m3u(tmp.file("full.m3u")));
    p.entries.push_back(entry("", "", "/m/x.mp3", 0));
    EXPECT_FALSE(p.write_m3u(tmp.file("over.m3u")));
    EXPECT_FALSE(file_exists(tmp.file("over.m3u")));
}

TEST_F(Playlist, UnreadableFile) {
    playlist p;
    p.entries.push_back(entry("a", "b", "/c", 1));
    p.extras["k"] = "v";
    // A failed read still sets the name from the path and empties entries.
    EXPECT_FALSE(p.read_m3u(tmp.file("nothing/here.m3u")));
    EXPECT_EQ(p.name, "here");
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(p.extras.size(), 1u);  // the extras are not reset by a read

    // Writing a file inside folder.m3u makes that path a folder.
    tmp.write_file("folder.m3u/x", "");
    EXPECT_FALSE(p.read_m3u(tmp.file("folder.m3u")));  // a folder
    EXPECT_TRUE(p.entries.empty());
}

TEST_F(Playlist, WritesCrLfBlocks) {
    playlist p;
    std::string path = tmp.file("new/deeper/list.m3u");  // missing folders are made
    ASSERT_TRUE(p.write_m3u(path));
    EXPECT_EQ(kr_test::temp_folder::read_file(path), "#EXTM3U\r\n\r\n");

    p.name = "list";
    p.extras["PLAYLIST"] = "not written";
    p.entries = {
        entry("A", "B-C", "/m/a.mp3", 215),
        entry("", "Only-Title", "/m/b.mp3", 0),
        entry("X-Y", "Line\r\nbreak", "http://radio.invalid/s", -1),
        entry("Lost", "no path", "", 3),
        entry("Lost", "path with a line break", "/m/c\n.mp3", 3),
    };
    ASSERT_TRUE(p.write_m3u(path));
    // Fields join with "-", a "-" inside a field and each CR or LF become a space ("Line\r\nbreak"
    // gives two spaces); entries with an empty path or a line break in it are left out, and name
    // and extras are not written.
    EXPECT_EQ(kr_test::temp_folder::read_file(path),
              "#EXTM3U\r\n\r\n"
              "#EXTINF:215,A-B C\r\n/m/a.mp3\r\n\r\n"
              "#EXTINF:0,Only Title\r\n/m/b.mp3\r\n\r\n"
              "#EXTINF:-1,X Y-Line  break\r\nhttp://radio.invalid/s\r\n\r\n");
}

TEST_F(Playlist, RoundTrip) {
    playlist p;
    p.entries = {
        entry("Artist", "Title", "/music/a b/\xC3\xA9t\xC3\xA9.mp3", 215),
        entry("AC-DC", "Back-In-Black", "/music/x.flac", 255),
        entry("", "Untitled", "/music/y.ogg", 0),
        entry("R", "", "http://radio.invalid/stream", -1),
    };
    std::string path = tmp.file("lists/Road trip.m3u");
    ASSERT_TRUE(p.write_m3u(path));
    playlist q;
    ASSERT_TRUE(q.read_m3u(path));
    EXPECT_EQ(q.name, "Road trip");
    // An empty artist writes the title alone, which a reader takes as the artist.
    expect_entries(q, {
                          p.entries[0],
                          entry("AC DC", "Back In Black", "/music/x.flac", 255),  // "-" can't be kept
                          entry("Untitled", "", "/music/y.ogg", 0),               // as every reader takes it
                          p.entries[3],
                      });

    // Writing again replaces the file whole.
    p.entries.resize(1);
    // Reading back one entry after four shows the file is replaced, not appended or partly
    // overwritten.
    ASSERT_TRUE(p.write_m3u(path));
    ASSERT_TRUE(q.read_m3u(path));
    expect_entries(q, {p.entries[0]});
}

TEST_F(Playlist, WriteFailures) {
    playlist p;
    p.entries = {entry("A", "B", "/m/a.mp3", 1)};
    tmp.write_file("plain", "x");
    EXPECT_FALSE(p.write_m3u(tmp.file("plain/list.m3u")));  // a file where the folder should be
    tmp.write_file("taken.m3u/inner", "x");
    EXPECT_FALSE(p.write_m3u(tmp.file("taken.m3u")));  // a folder where the file should be
    // The failed write leaves the folder's contents as they were.
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("taken.m3u/inner")), "x");
}

TEST(PlaylistName, OnlyNamesThatStayInTheFolder) {
    struct {
        std::string name;
        bool valid;
    } table[] = {
        {"Party", true},      {"Road trip", true},    {"Caf\xC3\xA9 & more (2024)", true},
        {"a.b", true},        {"back\\slash", false}, {"", false},
        {"..", false},        {".", false},           {"../x", false},
        {"x/..", false},      {"a/b", false},         {"/etc/passwd", false},
        {"x..y", false},      {"nul\0byte"s, false},  {"line\nbreak", false},
        {"tab\tname", false}, {"del\x7f", false},
    };
    // The s suffix keeps "nul\0byte" at eight bytes; a plain literal would end the string at the
    // NUL.
    for (auto& t : table) EXPECT_EQ(playlist::is_valid_name(t.name), t.valid) << t.name;

    // What else keeps a name from its file, checked after the above.
    using fault = playlist::name_fault;
    const struct {
        std::string name;
        fault expected;
    } faults[] = {
        {"Caf\xC3\xA9", fault::none},
        {std::string(251, 'a'), fault::none},
        {"\xFF\xFE"
         "bad",
         fault::not_utf8},
        {"\xC0\xAE", fault::not_utf8},
        {"\xED\xA0\x80", fault::not_utf8},
        {std::string(252, 'a'), fault::too_long},
        {std::string(300, 'a') + "/", fault::unsafe},
        {"\xFF/", fault::unsafe},
    };
    // 251 bytes is the longest accepted; a name that is both too long or not UTF-8 and unsafe, as
    // in the last two rows, reports unsafe.
    for (auto& t : faults) EXPECT_EQ(playlist::check_name(t.name), t.expected) << t.name;
}
