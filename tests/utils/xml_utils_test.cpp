/*
 * Tests for the XML helpers in utils/xml_utils.h. They cover encoding detection, slash-path
 * lookup, typed getters with defaults, lists, namespace prefixes, building elements and paths,
 * setters, writing defaults as comments, and text conversions. Each test either parses a literal
 * through the `parsed` helper or builds a document in memory. It then checks results directly or
 * compares the compact print with an exact string, so any change in printing shows up here.
 */
#include "utils/xml_utils.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "utils/xml_io.h"

namespace {

// A parsed document that stays alive for the test.
struct parsed {
    // Owns the tree; the pointers from root() and at() stay valid only while this object lives.
    TiXmlDocument doc;
    // A failed parse only records a test failure; the object is still built, and root() may then
    // be null.
    explicit parsed(const std::string& text) { EXPECT_TRUE(xml_parse_text(doc, text)) << doc.ErrorDesc(); }
    TiXmlElement* root() { return doc.RootElement(); }
    TiXmlElement* at(const std::string& path) { return xml_find_element(&doc, path); }
};

// Judging by the expected strings, true prints without newlines or indentation.
std::string compact(const TiXmlNode& node) { return xml_to_string(node, true); }

}  // namespace

TEST(XmlUtils, DeclarationAndDocumentEncoding) {
    struct {
        xml_encoding asked;
        const char* printed;
    } declarations[] = {
        {xml_encoding_iso_8859_1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>"},
        {xml_encoding_utf8, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"},
        {static_cast<xml_encoding>(7), "<?xml version=\"1.0\" standalone=\"yes\" ?>"},
    };
    // An encoding value outside the known ones (7 here) prints a declaration with no encoding
    // attribute.
    for (auto& d : declarations) {
        TiXmlDocument doc;
        xml_add_declaration(&doc, d.asked);
        EXPECT_EQ(compact(doc), d.printed);
    }

    // Encoding names match regardless of case, and "UTF8" also counts as UTF-8. Any other name, or
    // no declaration, gives ISO-8859-1.
    struct {
        const char* text;
        xml_encoding encoding;
    } documents[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", xml_encoding_utf8},
        {"<?xml version=\"1.0\" encoding=\"UTF8\"?><a/>", xml_encoding_utf8},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", xml_encoding_iso_8859_1},
        {"<?xml version=\"1.0\" encoding=\"UTF-8x\"?><a/>", xml_encoding_iso_8859_1},
        {"<?xml version=\"1.0\"?><a/>", xml_encoding_iso_8859_1},
        {"<a/>", xml_encoding_iso_8859_1},
    };
    for (auto& d : documents) {
        parsed p(d.text);
        EXPECT_EQ(xml_document_encoding(&p.doc), d.encoding) << d.text;
    }
    // A declaration that is not the first node does not count.
    TiXmlDocument late;
    // The comment goes first, so the declaration added next is the second node.
    late.LinkEndChild(new TiXmlComment("first"));
    xml_add_declaration(&late, xml_encoding_utf8);
    EXPECT_EQ(xml_document_encoding(&late), xml_encoding_iso_8859_1);
    EXPECT_EQ(xml_document_encoding(nullptr), xml_encoding_iso_8859_1);
}

TEST(XmlUtils, FindElementBySlashPath) {
    // A text "b" and a comment "b" come before <a>, and the search must pass over both.
    parsed p("<r>b<!--b--><a><b>1</b><b>2</b></a><b>3</b></r>");
    TiXmlElement* b = p.at("r/a/b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(xml_get_text(b, "", false), "1");  // the first of two
    // Leading, trailing and doubled slashes are skipped.
    EXPECT_EQ(p.at("/r//a/b/"), b);
    // From an element, the path starts at its children.
    EXPECT_EQ(xml_find_element(p.root(), "a/b"), b);
    // Text and comment nodes that read like the name are not steps.
    EXPECT_EQ(xml_get_text(xml_find_element(p.root(), "b"), "", false), "3");
    EXPECT_EQ(p.at("r/a/c"), nullptr);
    EXPECT_EQ(p.at("r/x/b"), nullptr);
    // An empty path returns the start itself. From the document, "/" gives null because the
    // document is not an element.
    EXPECT_EQ(xml_find_element(p.root(), ""), p.root());
    EXPECT_EQ(xml_find_element(&p.doc, "/"), nullptr);  // the document is no element
    EXPECT_EQ(xml_find_element(static_cast<TiXmlNode*>(nullptr), "r"), nullptr);
}

TEST(XmlUtils, TextGetters) {
    parsed p(
        "<r><e></e><t>42abc</t><n>  -7</n><w>abc</w><big>99999999999</big><small>-99999999999</small>"
        "<f>2.5</f><fe>1e3x</fe><fp>+-1</fp><c><!--x--></c><cd><![CDATA[a<b]]></cd><b>TRUE</b><y>yes</y></r>");
    TiXmlElement* r = p.root();
    auto el = [&](const char* name) { return xml_find_element(r, name); };

    // With true, a missing or non-text first child gives the default; with false it gives "". A
    // missing element always gives the default.
    EXPECT_EQ(xml_get_text(el("e"), "d", true), "d");
    EXPECT_EQ(xml_get_text(el("e"), "d", false), "");
    EXPECT_EQ(xml_get_text(el("c"), "d", true), "d");  // first child is a comment
    EXPECT_EQ(xml_get_text(el("c"), "d", false), "");
    EXPECT_EQ(xml_get_text(el("missing"), "d", false), "d");
    // CDATA content counts as text and comes back unescaped.
    EXPECT_EQ(xml_get_text(el("cd"), "d", true), "a<b");
    EXPECT_EQ(xml_get_text(el("t"), "d", true), "42abc");

    // Leading digits are read ("42abc" gives 42), leading spaces and a sign are allowed, and
    // non-numeric text gives 0. Out-of-range values clamp to INT_MAX or INT_MIN, and no text gives
    // the default.
    struct {
        const char* name;
        int value;
    } ints[] = {
        {"t", 42}, {"n", -7}, {"w", 0}, {"big", INT_MAX}, {"small", INT_MIN}, {"e", 99}, {"c", 99}, {"missing", 99},
    };
    for (auto& c : ints) EXPECT_EQ(xml_get_text_int(el(c.name), 99), c.value) << c.name;

    // "1e3x" reads its exponent and gives 1000; "+-1" and "abc" give 0.
    struct {
        const char* name;
        float value;
    } floats[] = {
        {"f", 2.5f}, {"fe", 1000.0f}, {"fp", 0.0f}, {"w", 0.0f}, {"n", -7.0f}, {"e", 9.5f}, {"missing", 9.5f},
    };
    for (auto& c : floats) EXPECT_FLOAT_EQ(xml_get_text_float(el(c.name), 9.5f), c.value) << c.name;

    // "TRUE" counts as true but "yes" is false; an element without text, or a null one, gives the
    // default.
    EXPECT_TRUE(xml_get_text_bool(el("b"), false));
    EXPECT_FALSE(xml_get_text_bool(el("y"), true));
    EXPECT_TRUE(xml_get_text_bool(el("e"), true));
    EXPECT_FALSE(xml_get_text_bool(el("e"), false));
    EXPECT_TRUE(xml_get_text_bool(nullptr, true));
}

TEST(XmlUtils, AttributeGetters) {
    parsed p("<r s=\"x y\" i=\"12x\" w=\"x\" n=\" -3\" t=\"TRUE\" one=\"1\" y=\"yes\" e=\"\"/>");
    const TiXmlElement* r = p.root();
    EXPECT_EQ(xml_get_attribute(r, "s", "d"), "x y");
    EXPECT_EQ(xml_get_attribute(r, "e", "d"), "");
    EXPECT_EQ(xml_get_attribute(r, "missing", "d"), "d");
    EXPECT_EQ(xml_get_attribute(nullptr, "s", "d"), "d");
    // Attributes follow the same integer rules as text.
    EXPECT_EQ(xml_get_attribute_int(r, "i", 5), 12);
    EXPECT_EQ(xml_get_attribute_int(r, "w", 5), 0);
    EXPECT_EQ(xml_get_attribute_int(r, "n", 5), -3);
    EXPECT_EQ(xml_get_attribute_int(r, "missing", 5), 5);
    EXPECT_TRUE(xml_get_attribute_bool(r, "t", false));
    EXPECT_TRUE(xml_get_attribute_bool(r, "one", false));
    EXPECT_FALSE(xml_get_attribute_bool(r, "y", true));
    // An empty attribute is false, not the default; only a missing attribute gives the default.
    EXPECT_FALSE(xml_get_attribute_bool(r, "e", true));
    EXPECT_TRUE(xml_get_attribute_bool(r, "missing", true));
}

TEST(XmlUtils, Lists) {
    parsed p("<r><l>a;;b;</l><e/></r>");
    // Empty pieces from ";;" and a trailing ";" are dropped.
    EXPECT_EQ(xml_get_text_list(p.at("r/l"), ";", "x", true), (string_list{"a", "b"}));
    // The default text is split only when the flag is true; with false an element without text
    // gives an empty list.
    EXPECT_EQ(xml_get_text_list(p.at("r/e"), ";", "x;y", true), (string_list{"x", "y"}));
    EXPECT_EQ(xml_get_text_list(p.at("r/e"), ";", "x;y", false), string_list{});
    // The list default is used for a missing element; an existing empty one with false gives {}.
    EXPECT_EQ(xml_get_list(p.at("r/missing"), ";", {"p", "q"}, false), (string_list{"p", "q"}));
    EXPECT_EQ(xml_get_list(p.at("r/e"), ";", {"p", "q"}, false), string_list{});

    TiXmlDocument doc;
    // The path is created and the items are joined with the separator.
    xml_set_list(&doc, "r/l", ";", {".Trashes", "Album Artwork"});
    EXPECT_EQ(compact(doc), "<r><l>.Trashes;Album Artwork</l></r>");
    EXPECT_EQ(xml_get_list(xml_find_element(&doc, "r/l"), ";", {}, true), (string_list{".Trashes", "Album Artwork"}));
}

TEST(XmlUtils, NamespacePrefix) {
    parsed p("<r><a xmlns=\"x\" xmlns:u=\"y\" xmlns:v=\"z\"/><b xmlns=\"x\"/><c s:xmlns=\"q\"/></r>");
    // The prefix of an xmlns: attribute is returned, u rather than v. A plain xmlns or an s:xmlns
    // gives the default.
    EXPECT_EQ(xml_namespace_prefix(p.at("r/a"), "d"), "u");
    EXPECT_EQ(xml_namespace_prefix(p.at("r/b"), "d"), "d");
    EXPECT_EQ(xml_namespace_prefix(p.at("r/c"), "d"), "d");
    EXPECT_EQ(xml_namespace_prefix(nullptr, "d"), "d");
}

TEST(XmlUtils, AddElements) {
    TiXmlDocument doc;
    // An empty text adds no text child.
    TiXmlElement* root = xml_add_element(&doc, "r", "");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FirstChild(), nullptr);  // no text child for an empty text
    // The new element is appended as the last child; its "<" is escaped when printed.
    TiXmlElement* t = xml_add_element(root, "t", "a<b");
    EXPECT_EQ(root->LastChild(), t);
    // Integers print as digits and bools as 1 or 0.
    xml_add_element_int(root, "i", -12);
    xml_add_element_bool(root, "b", true);
    xml_add_element_bool(root, "b", false);
    EXPECT_EQ(compact(doc), "<r><t>a&lt;b</t><i>-12</i><b>1</b><b>0</b></r>");
    EXPECT_EQ(xml_add_element(nullptr, "x", "y"), nullptr);
}

TEST(XmlUtils, MakePath) {
    TiXmlDocument fresh;
    TiXmlElement* root = xml_add_element(&fresh, "root", "");
    // With false, the existing <a> is reused but a new last <b> is added on each call.
    xml_make_path(root, "a/b", false);
    xml_make_path(root, "a/b", false);
    EXPECT_EQ(compact(*root), "<root><a><b /><b /></a></root>");

    TiXmlDocument reused;
    root = xml_add_element(&reused, "root", "");
    // With true, the existing b is reused, so the same pointer comes back; stray slashes are
    // ignored.
    TiXmlElement* first = xml_make_path(root, "/a//b/", true);
    EXPECT_EQ(xml_make_path(root, "a/b", true), first);
    EXPECT_EQ(compact(*root), "<root><a><b /></a></root>");

    // An empty path returns the element itself; from the document it gives null, and a null start
    // gives null.
    EXPECT_EQ(xml_make_path(root, "", true), root);
    EXPECT_EQ(xml_make_path(&reused, "", true), nullptr);
    EXPECT_EQ(xml_make_path(nullptr, "a", true), nullptr);
}

TEST(XmlUtils, Setters) {
    TiXmlDocument doc;
    // Setters create any missing path, a leading slash included. The float prints with six
    // decimals.
    xml_set_text(&doc, "/c/general/locale", "en_US");
    xml_set_int(&doc, "c/general/port", -80);
    xml_set_float(&doc, "c/player/volume", 0.5f);
    xml_set_bool(&doc, "c/player/local", true);
    xml_set_text(&doc, "c/general/empty", "");
    TiXmlElement* general = xml_find_element(&doc, "c/general");
    xml_set_attribute(general, "a", "x\"y");
    // A second set replaces the first value, so the quoted x"y never appears.
    xml_set_attribute(general, "a", "z");  // replaced
    xml_set_attribute_bool(general, "b", false);
    EXPECT_EQ(compact(doc),
              "<c><general a=\"z\" b=\"0\"><locale>en_US</locale><port>-80</port><empty></empty></general>"
              "<player><volume>0.500000</volume><local>1</local></player></c>");
    // An empty text is a text child all the same: read back as "".
    EXPECT_EQ(xml_get_text(xml_find_element(&doc, "c/general/empty"), "d", true), "");
    // Setting text twice appends a second text node; the first one is read.
    xml_set_text(&doc, "c/general/locale", "de_DE");
    EXPECT_EQ(xml_get_text(xml_find_element(&doc, "c/general/locale"), "", false), "en_US");
    // A null parent is ignored.
    xml_set_text(nullptr, "a", "b");  // nothing happens
    xml_set_attribute(nullptr, "a", "b");
}

TEST(XmlUtils, ValueOrComment) {
    TiXmlDocument doc;
    TiXmlElement* c = xml_add_element(&doc, "c", "");
    // A value equal to its default is written as a commented element; a different value is written
    // as a plain element. For example, port 81 against 80 is written plainly, while scan_time 3
    // against 3 becomes a comment.
    xml_set_text_or_comment(c, "/general/locale", "en_US", "en_US");
    xml_set_text_or_comment(c, "general/name", "Den", "Korvelandine");
    xml_set_int_or_comment(c, "general/scan_time", 3, 3);
    xml_set_int_or_comment(c, "general/port", 81, 80);
    xml_set_bool_or_comment(c, "general/scan", true, true);
    xml_set_bool_or_comment(c, "general/dev", false, true);
    xml_set_text_or_comment(c, "general/tag", "a<b&c", "a<b&c");  // escaped inside the comment
    // A value holding "--" is written as an element even when it equals the default.
    xml_set_text_or_comment(c, "general/dash", "a--b", "a--b");   // "--" cannot sit in a comment
    xml_set_text_or_comment(c, "/top", "x", "x");                 // the node itself is the parent
    xml_set_text_or_comment(c, "plain", "x", "x");                // no "/": nothing written
    xml_set_text_or_comment(c, "plain2", "x", "y");               // different: written
    EXPECT_EQ(compact(doc),
              "<c><general><!--<locale>en_US</locale>--><name>Den</name><!--<scan_time>3</scan_time>-->"
              "<port>81</port><!--<scan>1</scan>--><dev>0</dev><!--<tag>a&lt;b&amp;c</tag>--><dash>a--b</dash>"
              "</general><!--<top>x</top>--><plain2>x</plain2></c>");
    // The printed file parses again and the commented defaults read as missing.
    TiXmlDocument again;
    // A round trip: the indented print parses again, and the commented default then counts as
    // missing.
    ASSERT_TRUE(xml_parse_text(again, xml_to_string(doc, false)));
    EXPECT_EQ(xml_find_element(&again, "c/general/locale"), nullptr);
    EXPECT_EQ(xml_get_text(xml_find_element(&again, "c/general/dash"), "", false), "a--b");
}

TEST(XmlUtils, TextConversions) {
    struct {
        const char* text;
        bool value;
    } bools[] = {
        {"1", true},  {"true", true}, {"TRUE", true}, {"tRuE", true},   {"yes", false},
        {"0", false}, {"", false},    {"11", false},  {"true ", false}, {" 1", false},
    };
    for (auto& b : bools) EXPECT_EQ(parse_bool(b.text), b.value) << b.text;
    EXPECT_FALSE(parse_bool(std::string("1\0x", 3)));
    EXPECT_EQ(bool_to_text(true), "1");
    EXPECT_EQ(bool_to_text(false), "0");
    // INT_MIN is printed in full, sign included.
    EXPECT_EQ(int_to_text(INT_MIN), "-2147483648");
    // Always six decimals: 1e10f is printed as 10000000000 followed by .000000.
    EXPECT_EQ(float_to_text(0.5f), "0.500000");
    EXPECT_EQ(float_to_text(-1.25f), "-1.250000");
    EXPECT_EQ(float_to_text(0.1f), "0.100000");  // widened: 0.100000001490116...
    EXPECT_EQ(float_to_text(1e10f), "10000000000.000000");
}
