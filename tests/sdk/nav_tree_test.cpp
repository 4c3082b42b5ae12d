/*
 * Tests the navigation tree: the browse levels a node expands into, the object type each level
 * kind takes for a media kind, the default tree for each media kind, and reading and writing trees
 * as XML. A nav_tree holds nav_level nodes; each node has a label and entries made of a level kind
 * and a group count, and a nonzero group adds a container level above the entry's own. Trees are
 * written under an element the caller supplies and read back from one, and a failed read leaves
 * the tree empty. The last test stores three trees in one configuration file to check they survive
 * saving and reloading.
 */
#include "sdk/nav_tree.h"

#include <climits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace {

// Media kinds are single bits; the tests also pass combined values such as 3 and 6.
constexpr int photo = 1, music = 2, video = 4;
using entry = nav_level::entry;

// Reads a tree from the root element of a document text.
bool read_tree(nav_tree& tree, const std::string& text) {
    // A parse failure is reported with the parser's error text, but read is still called with the
    // root element, so read's own failure handling decides the result.
    TiXmlDocument doc;
    EXPECT_TRUE(xml_parse_text(doc, text)) << doc.ErrorDesc();
    return tree.read(doc.RootElement());
}

// Writes the tree under a fresh tree element and returns its text in the form the expected strings
// use.
std::string written(const nav_tree& tree) {
    TiXmlElement root("tree");
    tree.write(&root);
    return xml_to_string(root, true);
}

}  // namespace

TEST(NavLevel, GroupedEntriesTakeTwoBrowseLevels) {
    // Group 1 on the artist entry yields a group level plus the artist level, then the album
    // level: three levels in all.
    nav_level node("{node_artist}", {entry{nav_kind_artist, 1}, entry{nav_kind_album, 0}});
    ASSERT_EQ(node.level_count(), 3);
    EXPECT_EQ(node.level_at(0).kind, nav_kind_artist);
    EXPECT_EQ(node.level_at(1).kind, nav_kind_artist);
    EXPECT_EQ(node.level_at(2).kind, nav_kind_album);
    // The group level is a plain container; only the entry's own level gets the kind's object
    // type.
    EXPECT_EQ(node.object_type_at(0, music), object_type_container);  // the group level
    EXPECT_EQ(node.object_type_at(1, music), object_type_music_artist);
    EXPECT_EQ(node.object_type_at(2, music), object_type_music_album);
    EXPECT_EQ(node.object_type_at(2, photo), object_type_photo_album);
    // Indexes past the end, negative indexes and both int limits make both accessors throw
    // out_of_range.
    for (int bad : {3, -1, INT_MAX, INT_MIN}) {
        EXPECT_THROW(node.level_at(bad), std::out_of_range) << bad;
        EXPECT_THROW(node.object_type_at(bad, music), std::out_of_range) << bad;
    }
    // Grouped entries in a row, and a node without entries.
    nav_level two("", {entry{nav_kind_year, 4}, entry{nav_kind_month, 2}, entry{nav_kind_folder, 0}});
    // Year with group 4 and month with group 2 each add a level, while folder with group 0 does
    // not: 2 + 2 + 1 = 5.
    EXPECT_EQ(two.level_count(), 5);
    int kinds[] = {nav_kind_year, nav_kind_year, nav_kind_month, nav_kind_month, nav_kind_folder};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(two.level_at(i).kind, kinds[i]) << i;
    // Index 2 is the month's group level, so it is a container; index 4 is the folder.
    EXPECT_EQ(two.object_type_at(2, photo), object_type_container);
    EXPECT_EQ(two.object_type_at(4, photo), object_type_storage_folder);
    // A default-constructed node has no levels, so index 0 is already out of range.
    EXPECT_EQ(nav_level().level_count(), 0);
    EXPECT_THROW(nav_level().level_at(0), std::out_of_range);
}

// Folder, playlist and compilation give the same type for every media kind. Artist and genre get
// music types only for music, and album differs for each of the three kinds. The date kinds and
// the unlisted kinds 0 and 10 are plain containers.
TEST(NavLevel, ObjectTypeOfEachKind) {
    struct {
        int32_t kind;
        object_type for_photo, for_music, for_video;
    } table[] = {
        {nav_kind_folder, object_type_storage_folder, object_type_storage_folder, object_type_storage_folder},
        {nav_kind_playlist, object_type_playlist, object_type_playlist, object_type_playlist},
        {nav_kind_compilation, object_type_music_album, object_type_music_album, object_type_music_album},
        {nav_kind_artist, object_type_container, object_type_music_artist, object_type_container},
        {nav_kind_album, object_type_photo_album, object_type_music_album, object_type_container},
        {nav_kind_genre, object_type_container, object_type_music_genre, object_type_container},
        {nav_kind_decade, object_type_container, object_type_container, object_type_container},
        {nav_kind_year, object_type_container, object_type_container, object_type_container},
        {nav_kind_month, object_type_container, object_type_container, object_type_container},
        {0, object_type_container, object_type_container, object_type_container},
        {10, object_type_container, object_type_container, object_type_container},
    };
    for (auto& t : table) {
        EXPECT_EQ(nav_level::object_type(t.kind, photo), t.for_photo) << t.kind;
        EXPECT_EQ(nav_level::object_type(t.kind, music), t.for_music) << t.kind;
        EXPECT_EQ(nav_level::object_type(t.kind, video), t.for_video) << t.kind;
        // The combined value 6 gets the same types as video.
        EXPECT_EQ(nav_level::object_type(t.kind, 6), t.for_video) << t.kind;  // photo|music is neither
    }
}

TEST(NavTree, Defaults) {
    struct {
        int media_kind;
        const char* xml;
    } table[] = {
        {music,
         "<tree><node label=\"{node_artist}\"><level type=\"artist\" /><level type=\"album\" /></node>"
         "<node label=\"{node_compilation}\"><level type=\"compilation\" /></node>"
         "<node label=\"{node_playlist}\"><level type=\"playlist\" /></node>"
         "<node label=\"{node_folder}\"><level type=\"folder\" /></node></tree>"},
        {photo,
         "<tree><node label=\"{node_year}\"><level type=\"year\" /><level type=\"month\" /></node>"
         "<node label=\"{node_folder}\"><level type=\"folder\" /></node></tree>"},
        {video, "<tree><node label=\"{node_folder}\"><level type=\"folder\" /></node></tree>"},
        {3, "<tree><node label=\"{node_folder}\"><level type=\"folder\" /></node></tree>"},
        {0, "<tree><node label=\"{node_folder}\"><level type=\"folder\" /></node></tree>"},
    };
    for (auto& t : table) {
        nav_tree tree = nav_tree::defaults(music);  // set_defaults replaces whatever was there
        // Kinds 3 and 0, which match no single default, get the folder-only tree, as video does.
        tree.set_defaults(t.media_kind);
        EXPECT_EQ(written(tree), t.xml) << t.media_kind;
    }
}

TEST(NavTree, WriteAndReadBack) {
    // Covers a grouped first entry, a label that needs escaping, a group on the last entry and a
    // node with no entries.
    nav_tree tree({nav_level("{node_artist}", {entry{nav_kind_artist, 1}, entry{nav_kind_album, 0}}),
                   nav_level("Genres & \"decades\"", {entry{nav_kind_genre, 0}, entry{nav_kind_decade, 3}}),
                   nav_level("", {})});
    std::string xml = written(tree);
    // Group attributes appear only when nonzero. The label containing double quotes is enclosed in
    // single quotes, with & and the quotes escaped. The node without entries is self-closed.
    EXPECT_EQ(
        xml,
        "<tree><node label=\"{node_artist}\"><level type=\"artist\" group=\"1\" /><level type=\"album\" /></node>"
        "<node label='Genres &amp; &quot;decades&quot;'><level type=\"genre\" /><level type=\"decade\" group=\"3\" />"
        "</node><node label=\"\" /></tree>");
    nav_tree back;
    ASSERT_TRUE(read_tree(back, xml));
    // Reading the written text gives an equal tree, so write and read agree on every field used
    // here.
    EXPECT_EQ(back, tree);

    // A kind outside the table is written without a type (and so cannot be read back).
    nav_tree odd({nav_level("x", {entry{42, 0}})});
    EXPECT_EQ(written(odd), "<tree><node label=\"x\"><level /></node></tree>");
    // Writing an empty tree and writing to a null element must simply return.
    written(nav_tree());  // nothing to write
    tree.write(nullptr);
}

TEST(NavTree, ReadRejectsBadDocumentsWhole) {
    const char* bad[] = {
        "<t><node label=\"a\"><level type=\"folder\"/></node><nodes/></t>",  // not a node
        "<t><Node label=\"a\"><level type=\"folder\"/></Node></t>",          // names are exact
        "<t><node label=\"a\"><level type=\"folder\"/><lvl type=\"year\"/></node></t>",
        "<t><node label=\"a\"><level type=\"Album\"/></node></t>",  // case-sensitive type
        "<t><node label=\"a\"><level/></node></t>",                 // missing type
        "<t><node label=\"a\"><level type=\"\"/></node></t>",
        "<t><node label=\"a\"><level type=\"folder\" group=\"-1\"/></node></t>",  // negative group
    };
    // Each document starts from the music defaults, so the emptiness check shows that a failed
    // read clears what was there rather than leaving a partial tree.
    for (const char* text : bad) {
        nav_tree tree = nav_tree::defaults(music);
        EXPECT_FALSE(read_tree(tree, text)) << text;
        EXPECT_TRUE(tree.empty()) << text;
    }
    nav_tree tree = nav_tree::defaults(music);
    // A null element fails the same way and also empties the tree.
    EXPECT_FALSE(tree.read(nullptr));
    EXPECT_TRUE(tree.empty());
}

TEST(NavTree, ReadWalksChildElements) {
    nav_tree tree = nav_tree::defaults(music);
    // A first child that is not an element: nothing is read, and that is no failure.
    EXPECT_TRUE(read_tree(tree, "<t><!-- c --><node label=\"a\"><level type=\"folder\"/></node></t>"));
    EXPECT_TRUE(tree.empty());
    EXPECT_TRUE(read_tree(tree, "<t/>"));
    EXPECT_TRUE(tree.empty());
    // After a first element, comments between elements are skipped; a node
    // whose first child is a comment has no levels; a missing label is "";
    // group text is read as a number ("x" is 0).
    ASSERT_TRUE(read_tree(tree,
                          "<t><node label=\"a\"><level type=\"year\" group=\"2\"/><!-- c --><level type=\"month\" "
                          "group=\"x\"/></node><!-- c --><node><!-- c --><level type=\"folder\"/></node></t>"));
    // The year entry keeps group 2, and the month's group "x" reads as 0. The unlabelled node
    // whose first child is a comment has no entries, even though a folder level follows.
    EXPECT_EQ(tree, nav_tree({nav_level("a", {entry{nav_kind_year, 2}, entry{nav_kind_month, 0}}), nav_level("", {})}));
}

TEST(NavTree, StoredInAConfigurationFile) {
    // The configuration keeps one "tree" element per media kind under
    // navigation/trees; this is the round trip it relies on.
    kr_test::temp_folder tmp;
    nav_tree music_tree = nav_tree::defaults(music);
    // With group 1 on its first entry, the stored music tree differs from the defaults, so a round
    // trip that fell back to the defaults would fail.
    music_tree.nodes[0].entries[0].group = 1;
    TiXmlDocument out;
    xml_add_declaration(&out, xml_encoding_utf8);
    struct {
        const char* type;
        nav_tree tree;
    } trees[] = {{"photo", nav_tree::defaults(photo)}, {"music", music_tree}, {"video", nav_tree::defaults(video)}};
    for (auto& t : trees) {
        // Each call with false adds a new tree element rather than reusing the existing one; the
        // loop below finds three siblings.
        TiXmlElement* element = xml_make_path(&out, "configuration/navigation/trees/tree", false);
        xml_set_attribute(element, "type", t.type);
        t.tree.write(element);
    }
    ASSERT_TRUE(xml_save_file(out, tmp.file("korvelandine.xml")));

    TiXmlDocument in;
    ASSERT_TRUE(xml_load_file(in, tmp.file("korvelandine.xml")));
    int found = 0;
    // found counts the tree siblings and indexes trees in writing order, so the file must keep
    // that order.
    for (const TiXmlElement* e = xml_find_element(&in, "configuration/navigation/trees/tree"); e;
         e = e->NextSiblingElement("tree"), ++found) {
        nav_tree tree;
        ASSERT_TRUE(tree.read(e));
        EXPECT_EQ(tree, trees[found].tree) << trees[found].type;
        EXPECT_EQ(xml_get_attribute(e, "type", ""), trees[found].type);
    }
    // Exactly three trees come back: saving neither lost nor added any.
    EXPECT_EQ(found, 3);
}
