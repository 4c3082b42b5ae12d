// Language files and label lookups.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "sdk/nav_level.h"
#include "tests/support/temp_folder.h"

namespace {

using kr_test::temp_folder;

// Fixture that points label_manager at a lang path from the temporary folder before each test and
// restores it afterwards, so each test sees only the language files it writes.
class LabelManager : public kr_test::temp_folder_test {
protected:
    void SetUp() override { label_manager::set_folder_for_testing(tmp.file("lang")); }
    void TearDown() override {
        // Closing the logger releases the log file that one test opens inside the temporary
        // folder.
        logger::instance().close();
        label_manager::set_folder_for_testing("");
    }
    // Writes lang/<locale>.xml with a declaration in front. UTF-8 is the default, and a test
    // passes its own declaration to check another encoding.
    void write_language(const std::string& locale, const std::string& body,
                        const std::string& declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {
        tmp.write_file("lang/" + locale + ".xml", declaration + body);
    }
};

TEST_F(LabelManager, LooksLabelsUpIgnoringCase) {
    // Duplicate ids, an id differing only in case, a label without an id and an empty element
    // cover the lookup rules checked below.
    write_language("en_US",
                   "<language lang=\"English\"><label id=\"media_music\">Music</label>"
                   "<label id=\"Media_Photo\">Photos</label><label id=\"media_music\">Tunes</label>"
                   "<label>no id</label><label id=\"empty\"/></language>");
    ASSERT_TRUE(label_manager::load_language("en_US"));
    EXPECT_EQ(label_manager::get_label("MEDIA_MUSIC"), "Tunes");  // the last of two wins
    EXPECT_EQ(label_manager::get_label("media_photo"), "Photos");
    // A label with no id attribute is stored under the empty id.
    EXPECT_EQ(label_manager::get_label(""), "no id");
    // A self-closed label gives an empty text rather than its id back.
    EXPECT_EQ(label_manager::get_label("empty"), "");
    // An unknown id comes back exactly as given, case included, so callers always get some text.
    EXPECT_EQ(label_manager::get_label("No_Such_Label"), "No_Such_Label");
}

TEST_F(LabelManager, FileFormsAndFailures) {
    write_language("en_US", "<language><label id=\"media_video\">Videos</label></language>");
    // English labels are loaded first so the failures below can show whether the current labels
    // stay in place.
    ASSERT_TRUE(label_manager::load_language("en_US"));

    // No file: an error naming the full path, false, the labels stay.
    ASSERT_TRUE(logger::instance().open(tmp.file("test.log"), log_debug, false));
    // The logger is opened at debug level before the failing load so its error line can be
    // searched for in the log file.
    EXPECT_FALSE(label_manager::load_language("xx_XX"));
    EXPECT_NE(
        temp_folder::read_file(tmp.file("test.log")).find("Could not language file from " + tmp.file("lang/xx_XX.xml")),
        std::string::npos);
    EXPECT_EQ(label_manager::get_label("media_video"), "Videos");

    // A locale that is no plain id never reaches the file system.
    tmp.write_file("secret.xml", "<x><label id=\"media_video\">leaked</label></x>");
    // Ids with path separators, dot-only names, spaces, backslashes or no text at all are refused
    // by both is_valid_locale and load_language, so secret.xml is never read. The English label
    // still answers afterwards.
    for (const char* id : {"../secret", "..", "", "en_US/../../secret", "a b", "de\\DE"}) {
        EXPECT_FALSE(label_manager::is_valid_locale(id)) << id;
        EXPECT_FALSE(label_manager::load_language(id)) << id;
    }
    EXPECT_EQ(label_manager::get_label("media_video"), "Videos");
    // A hyphen is accepted as well as the underscore used by the other locales.
    EXPECT_TRUE(label_manager::is_valid_locale("pt-BR"));

    // A first child that is a comment: no labels, true.
    write_language("de_DE", "<language><!-- translated --><label id=\"media_video\">Filme</label></language>");
    // The load returns true, yet the English label is gone and lookups fall back to the id. A load
    // that finds its file replaces the old table even when the file yields nothing.
    EXPECT_TRUE(label_manager::load_language("de_DE"));
    EXPECT_EQ(label_manager::get_label("media_video"), "media_video");

    // A file that does not parse: no labels, true.
    write_language("fr_FR", "<language><label id=\"media_video\">Vid\xC3\xA9os</label>");
    // The closing language tag is missing, so the document does not parse. As in the comment case,
    // the load reports success and leaves an empty table.
    EXPECT_TRUE(label_manager::load_language("fr_FR"));
    EXPECT_EQ(label_manager::get_label("media_video"), "media_video");

    // Nested deeper than the parser takes: the same.
    std::string deep = "<language>";
    // 200000 nested elements make a document deeper than the parser accepts. The load still
    // returns true and leaves no labels.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    write_language("it_IT", deep);
    EXPECT_TRUE(label_manager::load_language("it_IT"));
    EXPECT_EQ(label_manager::get_label("media_video"), "media_video");

    // UTF-8 and legacy Latin-1 files both give UTF-8 texts.
    write_language("fr_FR", "<language><label id=\"media_video\">Vid\xC3\xA9os</label></language>");
    EXPECT_TRUE(label_manager::load_language("fr_FR"));
    EXPECT_EQ(label_manager::get_label("media_video"), "Vid\xC3\xA9os");
    // The same word with one Latin-1 byte and an ISO-8859-1 declaration. The expected label holds
    // that byte's two-byte UTF-8 form, so the loader converts according to the declared encoding.
    write_language("es_ES",
                   "<language><label id=\"media_video\">V\xED"
                   "deos</label></language>",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    EXPECT_TRUE(label_manager::load_language("es_ES"));
    EXPECT_EQ(label_manager::get_label("media_video"),
              "V\xC3\xAD"
              "deos");
}

// A Unix socket bound at the file's path makes the name exist without it being a readable file.
TEST_F(LabelManager, AFileThatCannotBeReadFallsBackToEnglish) {
    write_language("en_US", "<language><label id=\"media_music\">Music</label></language>");
    // Something that exists under the name but cannot be read as a file.
    const std::string path = tmp.file("lang/it_IT.xml");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path has a fixed size, so a longer temporary path could not be bound; the test stops
    // rather than truncate it.
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    // copy writes no terminating zero, and the zero-initialised addr supplies it.
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // it_IT still loads as true and the English label answers, so an unreadable file makes the
    // loader fall back to en_US.
    EXPECT_TRUE(label_manager::load_language("it_IT"));
    EXPECT_EQ(label_manager::get_label("media_music"), "Music");
    ::close(fd);
}

TEST_F(LabelManager, ListsInstalledLanguagesOnce) {
    write_language("en_US", "<language lang=\"English\"/>");
    write_language("de_DE", "<language lang=\"Deutsch\"/>");
    // A file whose root has no lang attribute is listed under the name Unknown.
    write_language("xx", "<language/>");
    // Keys are the file names without .xml, and values are their lang attributes.
    auto languages = label_manager::list_languages();
    EXPECT_EQ(languages,
              (std::map<std::string, std::string>{{"de_DE", "Deutsch"}, {"en_US", "English"}, {"xx", "Unknown"}}));
    write_language("fr_FR",
                   "<language lang=\"Fran\xC3\xA7"
                   "ais\"/>");
    // fr_FR, written after the first call, does not appear: the list is built on the first call
    // and then kept.
    EXPECT_EQ(label_manager::list_languages(), languages);  // read once
}

TEST(ShippedLanguage, EnglishDefinesEveryLabelTheServerAsksFor) {
    label_manager::set_folder_for_testing("");  // the installation's lang folder (build/bin/lang)
    ASSERT_TRUE(label_manager::load_language("en_US"));
    for (const char* id : {"media_photo", "media_music", "media_video", "all_photo_items", "all_music_items",
                           "all_video_items", "unknown_artist", "unknown_album", "unknown_genre", "status_pending",
                           "status_wip", "status_completed", "my_computer"}) {
        // Each id the server uses must resolve to a text other than itself, since the id itself is
        // what a missing label returns.
        EXPECT_NE(label_manager::get_label(id), id);
    }
    // Every label of the default navigation trees.
    for (int kind : {1, 2, 4}) {
        // Kinds 1, 2 and 4 are the photo, music and video values that nav_tree::defaults takes.
        for (const nav_level& node : nav_tree::defaults(kind).nodes) {
            ASSERT_GE(node.label.size(), 3u);
            // Node labels are written as {id}, so dropping the first and last character gives the
            // id; for example, {node_artist} becomes node_artist. The size check before this keeps
            // at least one character between the braces.
            const std::string id = node.label.substr(1, node.label.size() - 2);
            EXPECT_NE(label_manager::get_label(id), id) << node.label;
        }
    }
    // The own name of a node of every level kind (a node without a name).
    for (int32_t kind = nav_kind_folder; kind <= nav_kind_month; ++kind) {
        const std::string id = std::string("node_") + nav_level::kind_name(kind);
        EXPECT_NE(label_manager::get_label(id), id);
    }
    // The shipped English file must carry lang="English" on its root.
    EXPECT_EQ(label_manager::list_languages().at("en_US"), "English");
}

}  // namespace
