#include "utils/xml_io.h"

#include <pthread.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/strict_xml.h"
#include "tests/support/temp_folder.h"
#include "utils/str_utils.h"
#include "utils/xml_utils.h"

using namespace std::string_literals;

class XmlIo : public kr_test::temp_folder_test {
protected:
    std::string text_at(const std::string& path) { return xml_get_text(xml_find_element(&doc, path), "<none>", false); }
    TiXmlDocument doc;
};

TEST_F(XmlIo, LegacyLatin1FileReadsAsUtf8) {
    // What the Windows program wrote: ANSI code page bytes under an
    // "ISO-8859-1" declaration, CR LF line ends.
    std::string path =
        tmp.write_file("old.xml",
                       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\r\n"
                       "<c>\r\n  <n>Caf\xE9 \x80 \xFF</n>\r\n  <m>\xC3\xA9</m>\r\n  <a v='\xC9t\xE9'/>\r\n</c>\r\n");
    ASSERT_TRUE(xml_load_file(doc, path)) << doc.ErrorDesc();
    EXPECT_EQ(text_at("c/n"), "Caf\xC3\xA9 \xE2\x82\xAC \xC3\xBF");  // é € ÿ
    // Every byte is one character, even where two would look like UTF-8.
    EXPECT_EQ(text_at("c/m"), "\xC3\x83\xC2\xA9");  // Ã©
    EXPECT_EQ(xml_get_attribute(xml_find_element(&doc, "c/a"), "v", ""), "\xC3\x89t\xC3\xA9");
    // The document now holds UTF-8 and says so.
    EXPECT_EQ(xml_document_encoding(&doc), xml_encoding_utf8);
}

TEST_F(XmlIo, Utf8AndUndeclaredFiles) {
    struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        // UTF-8 with a byte order mark and CR line ends inside character data.
        {"bom.xml",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<c><n><![CDATA[\xC3\xA9\r\nx\ry]]></n></c>",
         "\xC3\xA9\nx\ny"},
        // Pure ASCII under a Latin-1 declaration: nothing to convert...
        {"ascii.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><c><n>plain</n></c>", "plain"},
        // ...and a stray byte in an undeclared file is read as Windows-1252.
        {"stray.xml", "<c><n>Caf\xE9 \xC3\xA9</n></c>", "Caf\xC3\xA9 \xC3\xA9"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(xml_load_file(doc, tmp.write_file(c.name, c.bytes))) << c.name << ": " << doc.ErrorDesc();
        EXPECT_EQ(text_at("c/n"), c.text) << c.name;
    }
    // A pure-ASCII legacy file keeps its declaration.
    ASSERT_TRUE(xml_load_file(doc, tmp.file("ascii.xml")));
    EXPECT_EQ(xml_document_encoding(&doc), xml_encoding_iso_8859_1);
    EXPECT_EQ(xml_to_string(doc, true), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><c><n>plain</n></c>");
}

TEST_F(XmlIo, ParseTextIgnoresTheDeclaration) {
    // A form parameter is already UTF-8, whatever its declaration says.
    ASSERT_TRUE(xml_parse_text(doc, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><c><n>\xC3\xA9</n></c>"));
    EXPECT_EQ(text_at("c/n"), "\xC3\xA9");
    ASSERT_TRUE(xml_parse_bytes(doc, "<?xml version='1.0' encoding = 'latin1'?><c><n>\xE9</n></c>"));
    EXPECT_EQ(text_at("c/n"), "\xC3\xA9");
}

TEST(XmlNesting, CountsEveryLevelTheParserEnters) {
    // Within 2 levels? Each text also parses as the parser reads it: the
    // count may never be lower than the depth TinyXML recurses to.
    const struct {
        const char* text;
        bool within;
    } cases[] = {
        {"<a><b></b></a>", true},
        {"<a><b><c/></b></a>", true},  // an empty element is no level
        {"<a><!-- <b><c> --><![CDATA[<d><e>]]><b/></a>", true},
        {"<?xml version=\"1.0\"?><a><b></b></a>", true},
        {"<a><b><c></c></b></a>", false},
        {"<a x='>'><b y=\"'\"><c>", false},
        // An attribute value ending in "/" does not empty its element.
        {"<a b=\"/>\"><a b=\"/>\"><a b=\"/>\">", false},
        // Closing tags before the root close nothing.
        {"</a></a></a><a><a><a>", false},
        // "<?" other than a declaration ends at its first ">".
        {"<?x><a><a><a>?>", false},
        // "<!-->" opens a comment and does not close it.
        {"<a><!--></a>--><a><!--></a>--><a>", false},
        // A quoted value of a declaration hides no closing tag.
        {"<r><?xml version=\"</r>\"?><a><b>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_nesting_within(c.text, 2), c.within) << c.text;
}

TEST_F(XmlIo, FailuresAreReported) {
    EXPECT_FALSE(xml_load_file(doc, tmp.file("missing.xml")));
    EXPECT_EQ(doc.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
    EXPECT_EQ(doc.FirstChild(), nullptr);
    EXPECT_FALSE(xml_load_file(doc, tmp.path()));  // a folder
    EXPECT_FALSE(xml_load_file(doc, tmp.write_file("empty.xml", "")));
    EXPECT_FALSE(xml_load_file(doc, tmp.write_file("broken.xml", "<c><n>x</c>")));
    EXPECT_TRUE(doc.Error());
    // A good parse after a failed one clears the error.
    EXPECT_TRUE(xml_parse_text(doc, "<c/>"));
    EXPECT_FALSE(doc.Error());
}

namespace {

// Runs fn on a thread with the stack of an HTTP worker (512 KiB).
void on_small_stack(std::function<void()> fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    auto body = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, body, &fn), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

std::string nested(const std::string& root, int levels) {
    std::string text = "<" + root + ">";
    for (int i = 0; i < levels; ++i) text += "<a>";
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text + "</" + root + ">";
}

}  // namespace

// Every way in refuses a document nested deeper than the parser can take,
// as a parse error; the deepest document allowed still parses on a
// worker's stack.
TEST_F(XmlIo, DeepNestingIsMalformed) {
    const std::string deep = nested("configuration", 5000);
    const std::string file = tmp.write_file("deep.xml", deep);
    const std::string limit = nested("r", xml_max_depth - 1);
    on_small_stack([&] {
        TiXmlDocument d;
        EXPECT_FALSE(xml_parse_bytes(d, deep));
        EXPECT_EQ(d.ErrorId(), TiXmlBase::TIXML_ERROR_PARSING_ELEMENT);
        EXPECT_EQ(d.FirstChild(), nullptr);
        EXPECT_FALSE(xml_parse_text(d, deep));
        EXPECT_FALSE(xml_load_file(d, file));
        EXPECT_TRUE(d.Error());
        EXPECT_FALSE(xml_parse_bytes(d, nested("r", xml_max_depth)));
        EXPECT_TRUE(xml_parse_bytes(d, limit));
        EXPECT_FALSE(d.Error());
    });
}

TEST_F(XmlIo, SavedFilesDeclareWhatTheyHold) {
    // Asked for ISO-8859-1 but holding UTF-8 text: written as UTF-8.
    TiXmlDocument out;
    xml_add_declaration(&out, xml_encoding_iso_8859_1);
    TiXmlElement* c = xml_add_element(&out, "c", "");
    xml_add_element(c, "n", "Caf\xC3\xA9");
    xml_add_element(c, "bad",
                    "a\xFF"
                    "b");  // not UTF-8: replaced, not written raw
    std::string path = tmp.file("c.xml");
    ASSERT_TRUE(xml_save_file(out, path));
    std::string written = kr_test::temp_folder::read_file(path);
    EXPECT_EQ(written,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<c>\n    <n>Caf\xC3\xA9</n>\n"
              "    <bad>a\xEF\xBF\xBD"
              "b</bad>\n</c>\n");
    ASSERT_TRUE(xml_load_file(doc, path));
    EXPECT_EQ(text_at("c/n"), "Caf\xC3\xA9");
    // The document itself is unchanged: only its printed form is relabelled.
    EXPECT_EQ(xml_document_encoding(&out), xml_encoding_iso_8859_1);

    // Pure ASCII: the declaration stays as given.
    TiXmlDocument ascii;
    xml_add_declaration(&ascii, xml_encoding_iso_8859_1);
    xml_add_element(&ascii, "status", "1");
    EXPECT_EQ(xml_to_string(ascii, true),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?><status>1</status>");
}

TEST_F(XmlIo, TextSurvivesARoundTrip) {
    const std::string tricky = "<a href=\"x\">&amp; &#x41; 'q' \x01 tab\there \xE2\x82\xAC";
    TiXmlDocument out;
    xml_add_declaration(&out, xml_encoding_utf8);
    TiXmlElement* c = xml_add_element(&out, "c", "");
    xml_add_element(c, "n", tricky);
    xml_set_attribute(c, "a", tricky + "\nline");
    ASSERT_TRUE(xml_save_file(out, tmp.file("t.xml")));
    ASSERT_TRUE(xml_load_file(doc, tmp.file("t.xml")));
    EXPECT_EQ(text_at("c/n"), tricky);
    EXPECT_EQ(xml_get_attribute(xml_find_element(&doc, "c"), "a", ""), tricky + "\nline");
}

TEST_F(XmlIo, SaveReplacesTheFileWhole) {
    std::string path = tmp.write_file("k.xml", "<old/>");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    TiXmlDocument out;
    xml_add_element(&out, "new", "");
    ASSERT_TRUE(xml_save_file(out, path));
    EXPECT_EQ(kr_test::temp_folder::read_file(path), "<new />\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // a file with password digests stays private
    // No temporary file is left beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(xml_save_file(out, tmp.file("no/such/folder/k.xml")));
}

namespace {

// The element depth of a parsed document.
int element_depth(const TiXmlNode* node) {
    int deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
        const int depth = element_depth(child) + (child->ToElement() != nullptr ? 1 : 0);
        if (depth > deepest) deepest = depth;
    }
    return deepest;
}

std::string repeat(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

}  // namespace

// The guard must see the nesting the parser sees: a '>' or "/>" inside a
// quoted value, end tags with no element open and declarations that end at
// their first '>' hide nothing from it.
TEST(XmlNesting, CountsTheElementsTheParserOpens) {
    struct row {
        std::string xml;
        bool within_three;
    };
    const row rows[] = {
        {"<a><b><c>x</c></b></a>", true},
        {"<a><b><c><d/></c></b></a>", true},
        {"<a><b><c><d></d></c></b></a>", false},
        {"<a><!-- <b><c><d> --><![CDATA[<b><c><d>]]><b x='<c><d>'><c/></b></a>", true},
        {repeat("<a b='/>'>", 4), false},
        {repeat("<a b=\"x>\" c=y>", 4), false},
        {repeat("</a>", 4) + repeat("<a>", 4), false},
        {"<?xml foo='>" + repeat("<a>", 4) + "'?>", false},
        {"<?xml version='>'?><a><b><c/></b></a>", true},
        {"<?pi '>" + repeat("<a>", 4) + "'?>", false},
        {"<a b=\xEF\xBB\xBF'x'>" + repeat("<a>", 4), false},  // a byte-order mark is white space
        {"<a b='x'" + repeat("<a>", 4), false},               // a tag left open: refused (the parser fails it too)
    };
    for (const row& r : rows) {
        EXPECT_EQ(xml_nesting_within(r.xml, 3), r.within_three) << r.xml;
        if (r.within_three) {
            TiXmlDocument doc;
            xml_parse_text(doc, r.xml);
            EXPECT_LE(element_depth(&doc), 4) << r.xml;  // a leaf below the third level
        }
    }
}

// Answers are printed in TinyXML's layout, but a value's control characters,
// which XML 1.0 cannot carry even as character references, are left out, so
// that a strict parser reads every answer.
TEST(XmlPrint, TinyXmlsLayoutAndWellFormedValues) {
    TiXmlDocument doc;
    xml_add_declaration(&doc, xml_encoding_utf8);
    doc.LinkEndChild(new TiXmlComment(" note "));
    TiXmlElement* root = xml_add_element(&doc, "items", "");
    root->SetAttribute("id", "0$1 & <\"2\">'");
    TiXmlElement* item = xml_add_element(root, "item", "Caf\xC3\xA9 & 'Bar' <x> \"q\"\ttab\nline\rcr");
    item->SetAttribute("artist", "A\tB\nC");
    xml_add_element(root, "empty", "");
    TiXmlElement* mixed = xml_add_element(root, "mixed", "");
    mixed->LinkEndChild(new TiXmlText("before"));
    xml_add_element(mixed, "inner", "x");
    auto* cdata = new TiXmlText("raw <b>");
    cdata->SetCDATA(true);
    mixed->LinkEndChild(cdata);
    // Without control characters: the bytes of TinyXML's printer.
    for (const auto& layout : {std::make_pair("  ", "\n"), std::make_pair("", ""), std::make_pair("    ", "\r\n")}) {
        TiXmlPrinter printer;
        printer.SetIndent(layout.first);
        printer.SetLineBreak(layout.second);
        doc.Accept(&printer);
        EXPECT_EQ(xml_print(doc, layout.first, layout.second), printer.Str());
    }

    // With them: dropped, in texts and attribute values alike; tab, line
    // feed and carriage return kept.
    item->Clear();
    item->LinkEndChild(new TiXmlText(std::string("Bad\x01\x02\x0bTitle\x1f\x7f\t.\x00", 16)));
    item->SetAttribute("artist",
                       "A\x01\x1e"
                       "B\tC");
    const std::string text = xml_print(doc, "  ", "\n");
    EXPECT_EQ(kr_test::strict_xml_error(text), "") << text;
    TiXmlDocument back;
    ASSERT_TRUE(xml_parse_text(back, text));
    const TiXmlElement* read = xml_find_element(&back, "items/item");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(xml_get_text(read, "", false), "BadTitle\x7f\t.");
    EXPECT_EQ(xml_get_attribute(read, "artist", ""), "AB\tC");
}

// A document read element by element is read as the parser reads it: the
// same documents are refused, and the root's children come in order, each
// with its name and attributes and nothing of what it holds.
TEST(XmlReadRootChildren, ReadsAsTheParserDoes) {
    const std::string documents[] = {
        "<x><i id=\"1\"/><i id=\"2\"></i></x>",
        "<?xml version=\"1.0\"?>\n<!-- a note -->\n<!DOCTYPE x>\r\n<x>\r\n <i id='a&amp;b'/> text <!-- <i id='no'/> "
        "--> "
        "<![CDATA[<i id='no'/>]]><j k=v>deep <i id='no'><i id='no'/></i></j>\n</x>\n<!-- after -->",
        "<x a='1'><i/>tail</x><y><i id='after the root'/></y>",
        "<x><i id='&#65;&#x42;&lt;'/><_a.b-c:d e=\"\xC3\xA9\"/><?pi x?></x>",
        "  <x/>  ",
        "<x><i id='1'/></x>text after the root is left alone",
        "<x><i\tid = \"1\"\n/></x>",
        "<x><i id=\"\xFF\"/></x>",  // not UTF-8: read as Windows-1252
        "</y><x><i id='a>b'/><!DOCTYPE y></x ><!-- left open",
        // Refused:
        "",
        "just text",
        "<!-- only a comment -->",
        "<x><i id='1'/>",
        "<x><i id='1'></x>",
        "<x><i id='1' id='2'/></x>",
        "<x><i id='1'/ ></x>",
        "<x><i id='1'/></y>",
        "<x><i id='1'/></x",
        "<x><i id=1/></x><y>",
        "<x>text without end",
        "<x><![CDATA[never closed</x>",
        "<x><!-- never closed </x>",
        "<x><i id='1'/><y><z></y></x>",
        "<x/><y",
        "<x></ x>",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        TiXmlDocument doc;
        const bool parsed = xml_parse_text(doc, text) && doc.RootElement() != nullptr;
        std::vector<std::string> expected;
        if (parsed) {
            for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
                std::string seen = e->ValueStr();
                for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
                    seen += " " + std::string(a->Name()) + "=" + a->Value();
                expected.push_back(seen);
            }
        }
        std::vector<std::string> children;
        const bool read = xml_read_root_children(std::string(text), xml_outside_max_depth, [&](const TiXmlElement& e) {
            std::string seen = e.ValueStr();
            for (const TiXmlAttribute* a = e.FirstAttribute(); a; a = a->Next())
                seen += " " + std::string(a->Name()) + "=" + a->Value();
            EXPECT_EQ(e.FirstChild(), nullptr);
            children.push_back(seen);
        });
        EXPECT_EQ(read, parsed);
        if (parsed) {
            EXPECT_EQ(children, expected);
        }
    }
    // Too deep for the limit: refused before it is read.
    EXPECT_FALSE(xml_read_root_children(repeat("<a>", 70) + repeat("</a>", 70), xml_outside_max_depth,
                                        [](const TiXmlElement&) {}));
}
