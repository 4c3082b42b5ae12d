// The document read element by element (xml_read_root_children) against the
// parser (xml_parse_text) over generated documents: both accept the same
// documents and find the same children of the root, with the same names and
// attribute values. The documents are small and random (a seeded
// generator): elements, attributes, text, entities, character references,
// comments, CDATA, processing instructions, declarations, and malformed
// pieces of each, and some of them cut or with a byte changed.
//
// KR_XML_DIFFERENTIAL_DOCUMENTS (default 4000) and KR_XML_DIFFERENTIAL_SEED
// (default 57) choose how many and which.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "utils/xml_io.h"

namespace {

// Builds random XML-like documents from one mt19937 seeded in the constructor. Every choice goes
// through pick, so a given seed always yields the same sequence of documents. faulty_ is set anew
// for each document and gates every fault() draw.
class document_maker {
public:
    explicit document_maker(unsigned seed) : rng_(seed) {}

    // The layout is optional leading space, an optional declaration, zero to two misc items, the
    // root element at depth 0, then zero to two trailing items. A quarter of documents are then
    // mutated.
    std::string document() {
        // Half of them sound but for what a mutation does; the other half
        // with malformed pieces here and there.
        faulty_ = chance(50);
        std::string out;
        if (chance(30)) out += space();
        if (chance(25)) out += declaration();
        // pick(3) is 0 to 2, so the loop runs at most twice, and each misc item gets its own
        // leading space.
        for (int i = pick(3); i-- > 0;) out += space() + misc();
        out += space();
        out += element(0);
        for (int i = pick(3); i-- > 0;) {
            switch (pick(4)) {
                case 0:
                    out += misc();
                    break;
                case 1:
                    // A second top-level element after the root, built with the odds of depth 1.
                    out += element(1);
                    break;
                case 2:
                    out += text();
                    break;
                default:
                    out += space();
                    break;
            }
        }
        // Mutation runs after assembly and whatever faulty_ is, so a sound document can also come
        // out broken.
        if (chance(25)) mutate(out);
        return out;
    }

private:
    // Uniform in [0, n-1]; n must be at least 1, because uniform_int_distribution with a maximum
    // below its minimum is invalid. For example, pick(3) gives 0, 1 or 2.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // pick(100) < percent holds for exactly `percent` of the 100 values, so chance(25) is true for
    // 0 to 24.
    bool chance(int percent) { return pick(100) < percent; }
    // A malformed piece, in a faulty document.
    bool fault(int percent) { return faulty_ && chance(percent); }
    template <std::size_t n>
    const char* one_of(const char* const (&items)[n]) {
        return items[pick(static_cast<int>(n))];
    }

    std::string space() {
        // The empty string is listed twice, so 2 in 7 picks add nothing.
        static const char* const spaces[] = {"", "", " ", "\n", "\t", "  \n  ", "\r\n"};
        return one_of(spaces);
    }

    std::string name() {
        static const char* const names[] = {"i",  "item",  "playlist",         "a", "b", "x:y",
                                            "_z", "a.b-c", "\xC3\xA9t\xC3\xA9"};
        // Names with a leading digit, empty, a leading dash, a leading space or an inner space,
        // chosen 4% of the time in faulty documents only.
        static const char* const bad[] = {"1a", "", "-a", " i", "a b"};
        return fault(4) ? one_of(bad) : one_of(names);
    }

    // A piece of text where text may stand (between elements, in values).
    std::string text_piece() {
        // (A lone "\xE9" is not UTF-8: both read it as Windows-1252.)
        static const char* const words[] = {"AT", "T",   "x",        "Tom",          "and", " ",
                                            "\n", "0/1", "\xC3\xA9", "\xE2\x82\xAC", "\xE9"};
        // Well-formed named and numeric references mixed with an unknown name, a bare "&", a
        // missing ";", empty numbers and code points at or past the Unicode maximum.
        static const char* const references[] = {
            "&amp;",  "&lt;", "&gt;", "&quot;",      "&apos;", "&nbsp;", "&",         "&amp",       "&#65;",
            "&#x41;", "&#;",  "&#x;", "&#12345678;", "&#0;",   "&#9;",   "&#x1F600;", "&#x10FFFF;", "&#xFFFFFFFF;"};
        // Refused by the parser (unless a later ";" ends them after digits).
        static const char* const bad_references[] = {"&#X41;", "&#1a;", "&#", "&#x", "&#T", "&#65", "&#x4g;"};
        static const char* const marks[] = {">", "]]>", "'", "\"", "=", "/", ";", "#", "--", "?>"};
        // Cases 0 and 1 give words half the time; references and marks get a quarter each.
        switch (pick(4)) {
            case 0:
            case 1:
                return one_of(words);
            case 2:
                return fault(30) ? one_of(bad_references) : one_of(references);
            default:
                return one_of(marks);
        }
    }

    std::string text() {
        std::string out;
        // 1 + pick(4) gives one to four pieces, and no piece is empty, so text() never returns "".
        for (int i = 1 + pick(4); i-- > 0;) out += text_piece();
        return out;
    }

    // A character reference whose digits lie beyond some markup: the parser
    // reads to the ";" and takes what lies between as part of it.
    std::string swallowing_reference(int depth) {
        // For example, "&#x" + an element + "41;" puts the hex digits after the markup.
        static const char* const starts[] = {"&#x", "&#", "&#x4", "&#1"};
        static const char* const ends[] = {"x41;", "#65;", "41;", "65;", ";", "x;", "#;"};
        std::string out = one_of(starts);
        // The middle may be an element at the depth the caller passed, which is already the child
        // depth.
        switch (pick(3)) {
            case 0:
                out += element(depth);
                break;
            case 1:
                out += misc();
                break;
            default:
                out += text();
                break;
        }
        return out + one_of(ends);
    }

    std::string attribute_value() {
        const char quote = chance(50) ? '"' : '\'';
        std::string value;
        // pick(3) gives zero to two pieces, so the value may be empty.
        for (int i = pick(3); i-- > 0;) value += text_piece();
        // The raw value follows "=" with no quotes at all, and may be empty.
        if (fault(10)) return "=" + value;  // unquoted
        std::string out = std::string("=") + quote;
        for (char c : value) {
            // A character equal to the delimiter is dropped so that sound values do not end early.
            // In faulty documents half of them stay: with quote ' and piece "'", the value closes
            // right there.
            if (c == quote && !fault(50)) continue;
            out += c;
        }
        // In 5% of faulty values the closing quote is left out.
        if (!fault(5)) out += quote;  // else left open
        return out;
    }

    std::string attributes() {
        // "id" is listed twice, so it is drawn 2 times in 5, which makes repeats more common.
        static const char* const names[] = {"id", "id", "name", "k", "x:y"};
        std::string out;
        std::vector<std::string> used;
        for (int i = pick(4); i-- > 0;) {
            std::string attribute = one_of(names);
            // The same name twice only as a fault.
            if (std::find(used.begin(), used.end(), attribute) != used.end() && !fault(30)) continue;
            used.push_back(attribute);
            // A missing space glues the attribute to the tag name or to the previous value.
            out += fault(10) ? "" : " ";
            // In 15% of attributes a space goes between the name and "=".
            out += attribute + (chance(15) ? " " : "");
            // In faulty documents 5% of attributes have a name but no value.
            if (fault(5)) continue;  // without a value
            // Fixed id values with a slash, "$" signs, an empty value, an entity and a character
            // reference.
            if (attribute == "id" && chance(40)) {
                static const char* const ids[] = {"=\"0/1\"", "='4711'",    "=\"M2$S3$4712\"",
                                                  "=\"\"",    "='a&amp;b'", "='&#48;/2'"};
                out += one_of(ids);
            } else {
                out += attribute_value();
            }
        }
        return out;
    }

    std::string declaration() {
        static const char* const declarations[] = {"<?xml version=\"1.0\"?>",
                                                   "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>",
                                                   "<?XML version=\"1.0\" ?>",
                                                   "<?xml?>",
                                                   "<?xml encoding=\"x\" other=\"y\"?>",
                                                   "<?xml version=1.0?>"};
        // Declarations cut before their "?>" or with an unclosed quote.
        static const char* const bad[] = {"<?xml version=\"1.0\"", "<?xml version=\"1.0>", "<?xml version"};
        return fault(20) ? one_of(bad) : one_of(declarations);
    }

    std::string misc() {
        // Comments and CDATA sections, including ones that hide an element, plus processing
        // instructions, a DOCTYPE and odd markup.
        static const char* const items[] = {"<!-- note -->",
                                            "<!-- <i id='9'/> -->",
                                            "<!--->",
                                            "<!-- a -- b -->",
                                            "<![CDATA[<i id='8'/>]]>",
                                            "<![CDATA[]]>",
                                            "<![CDATA[ ]] ]]>",
                                            "<?pi x?>",
                                            "<?>",
                                            "<!DOCTYPE x>",
                                            "<!x>",
                                            "< i>",
                                            "<!>"};
        static const char* const bad[] = {"<!-- open", "<![CDATA[x", "<", "<!", "<?pi", "</>"};
        // One misc item in ten is a declaration, so declarations also appear after the root and
        // inside elements.
        if (chance(10)) return declaration();
        return fault(15) ? one_of(bad) : one_of(items);
    }

    std::string element(int depth) {
        const std::string tag = name();
        // 3% of faulty start tags get a space after "<".
        std::string out = "<" + (fault(3) ? std::string(" ") : std::string()) + tag + attributes();
        // The root closes itself 10% of the time and deeper elements 35%. A faulty one may write
        // "/ >".
        if (chance(depth == 0 ? 10 : 35)) return out + (fault(5) ? "/ >" : "/>");
        // A faulty start tag may lose its ">", so the content runs into the tag.
        out += fault(3) ? "" : ">";
        // Child count: the root gets 1 to 6, depths 1 and 2 get 0 to 4, and depth 3 and deeper get
        // 0 to 1.
        for (int i = depth == 0 ? 1 + pick(6) : pick(depth < 3 ? 5 : 2); i-- > 0;) {
            // From depth 3 pick(4) cannot reach the default case, so only case 3, through
            // swallowing_reference, can nest an element there.
            switch (pick(depth < 3 ? 6 : 4)) {
                case 0:
                    out += text();
                    break;
                case 1:
                    out += misc();
                    break;
                case 2:
                    out += space();
                    break;
                case 3:
                    out += chance(30) ? swallowing_reference(depth + 1) : text();
                    break;
                default:
                    out += element(depth + 1);
                    break;
            }
        }
        // The element is left open: there is no end tag at all.
        if (fault(3)) return out;  // never closed
        static const char* const end_spaces[] = {"", "", "", " ", "\n"};
        // The end tag may name another element; a random name can still equal the start tag.
        std::string end_tag = fault(4) ? name() : tag;
        if (fault(2)) end_tag = " " + end_tag;
        // Spaces before ">" are allowed; in 2% of faulty end tags the ">" is missing.
        return out + "</" + end_tag + one_of(end_spaces) + (fault(2) ? "" : ">");
    }

    // A byte changed, added or removed, or the document cut short.
    void mutate(std::string& doc) {
        // sizeof counts the terminating NUL, so one is subtracted when picking from these
        // characters.
        static const char marks[] = "<>/&;#x'\"=!?-[] a";
        // One or two edits.
        for (int n = 1 + pick(2); n-- > 0;) {
            // This check is needed because pick(0) would be invalid and an earlier cut can empty
            // the document.
            if (doc.empty()) return;
            // at lies in [0, size-1]; in the cut case, at == 0 leaves an empty document.
            const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(doc.size())));
            const char mark = marks[pick(static_cast<int>(sizeof marks - 1))];
            switch (pick(4)) {
                case 0:
                    doc[at] = mark;
                    break;
                case 1:
                    doc.insert(at, 1, mark);
                    break;
                case 2:
                    doc.erase(at, 1);
                    break;
                default:
                    doc.resize(at);
                    break;
            }
        }
    }

    // One engine shared by every draw, so the order of the calls decides the output.
    std::mt19937 rng_;
    // Holds for the current document only; set at the start of document().
    bool faulty_ = false;
};

// Gives the element name followed by " name=value" for each attribute in document order. For
// example, <i id="1" k="x"/> becomes "i id=1 k=x", so two readings compare as strings.
std::string describe(const TiXmlElement& e) {
    std::string seen = e.ValueStr();
    for (const TiXmlAttribute* a = e.FirstAttribute(); a != nullptr; a = a->Next()) {
        seen += " " + std::string(a->Name()) + "=" + a->Value();
    }
    return seen;
}

// An unset or empty variable gives the fallback. Otherwise the value is read in base 10, and text
// with no leading digits gives 0.
unsigned from_environment(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

TEST(XmlReadRootChildren, ReadsGeneratedDocumentsAsTheParserDoes) {
    const unsigned count = from_environment("KR_XML_DIFFERENTIAL_DOCUMENTS", 4000);
    document_maker maker(from_environment("KR_XML_DIFFERENTIAL_SEED", 57));
    unsigned accepted = 0, refused = 0, with_children = 0, mismatched = 0;
    for (unsigned n = 0; n < count; ++n) {
        const std::string text = maker.document();
        TiXmlDocument doc;
        // A document that parses but has no root element counts as refused.
        const bool parsed = xml_parse_text(doc, text, xml_outside_max_depth) && doc.RootElement() != nullptr;
        std::vector<std::string> expected;
        if (parsed) {
            // Only the direct element children of the root are expected; text and comments are
            // skipped.
            for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
                expected.push_back(describe(*e));
            }
        }
        std::vector<std::string> children;
        // The reader gets its own copy of the text and reports each child to the callback in
        // order.
        const bool read = xml_read_root_children(std::string(text), xml_outside_max_depth,
                                                 [&](const TiXmlElement& e) { children.push_back(describe(e)); });
        parsed ? ++accepted : ++refused;
        if (parsed && !expected.empty()) ++with_children;
        // The results agree if both refuse, or both accept and list the same children; children
        // are not compared when the parser refuses.
        if (read == parsed && (!parsed || children == expected)) continue;
        // Only the first 10 mismatches are printed, but all of them are counted.
        if (++mismatched <= 10) {
            ADD_FAILURE() << "document " << n << " (" << (parsed ? "parsed" : "refused by the parser") << ", "
                          << (read ? "read" : "refused by the reader") << ", " << expected.size() << " against "
                          << children.size() << " children):\n"
                          << text;
        }
    }
    EXPECT_EQ(mismatched, 0u) << "of " << count << " documents";
    // The generator makes both kinds, and documents with entries.
    EXPECT_GT(accepted, count / 5);
    EXPECT_GT(refused, count / 5);
    EXPECT_GT(with_children, count / 10);
    std::printf("%u documents: %u accepted (%u with children), %u refused, %u read otherwise\n", count, accepted,
                with_children, refused, mismatched);
}

}  // namespace
