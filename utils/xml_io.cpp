#include "utils/xml_io.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "utils/file_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_escape.h"

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool has_high_byte(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

bool names_utf8(const std::string& encoding) {
    return (encoding.size() == 5 && str_utils::iequals(encoding, "UTF-8")) ||
           (encoding.size() == 4 && str_utils::iequals(encoding, "UTF8"));
}

bool names_latin1(const std::string& encoding) {
    static const char* const names[] = {"ISO-8859-1", "ISO8859-1",    "ISO_8859-1", "latin1",
                                        "latin-1",    "windows-1252", "cp1252"};
    for (const char* name : names)
        if (encoding.size() == std::char_traits<char>::length(name) && str_utils::iequals(encoding, name)) return true;
    return false;
}

// Where the encoding value of a leading "<?xml ...?>" declaration lies.
struct declared_encoding {
    bool found = false;
    std::size_t pos = 0;
    std::size_t length = 0;
    std::string value;
};

declared_encoding find_declared_encoding(const std::string& text) {
    declared_encoding result;
    std::size_t p = 0;
    while (p < text.size() && is_xml_space(text[p])) ++p;
    if (text.compare(p, 5, "<?xml") != 0) return result;
    p += 5;
    if (p >= text.size() || !is_xml_space(text[p])) return result;
    const std::size_t end = text.find("?>", p);
    if (end == std::string::npos) return result;
    while (p < end) {
        while (p < end && is_xml_space(text[p])) ++p;
        const std::size_t name_start = p;
        while (p < end && !is_xml_space(text[p]) && text[p] != '=') ++p;
        const std::string name = text.substr(name_start, p - name_start);
        while (p < end && is_xml_space(text[p])) ++p;
        if (name.empty() || p >= end || text[p] != '=') break;
        ++p;
        while (p < end && is_xml_space(text[p])) ++p;
        if (p >= end || (text[p] != '"' && text[p] != '\'')) break;
        const char quote = text[p++];
        const std::size_t close = text.find(quote, p);
        if (close == std::string::npos || close > end) break;
        if (name == "encoding") {
            result.found = true;
            result.pos = p;
            result.length = close - p;
            result.value = text.substr(p, close - p);
            return result;
        }
        p = close + 1;
    }
    return result;
}

// Every byte from 0x80 up read as Windows-1252 and written as UTF-8.
std::string cp1252_bytes_to_utf8(const std::string& text) {
    static const std::array<std::string, 128> table = [] {
        std::array<std::string, 128> t;
        // A single byte from 0x80 up is never UTF-8, so ansi_to_utf8 reads it
        // as Windows-1252.
        for (int b = 0x80; b < 0x100; ++b) t[b - 0x80] = str_utils::ansi_to_utf8(std::string(1, static_cast<char>(b)));
        return t;
    }();
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            out += table[b - 0x80];
    }
    return out;
}

// CR LF and lone CR become LF, where the text lies.
void normalize_line_ends(std::string& text) {
    std::size_t read = text.find('\r');
    if (read == std::string::npos) return;
    std::size_t write = read;
    for (; read < text.size(); ++read) {
        if (text[read] == '\r') {
            text[write++] = '\n';
            if (read + 1 < text.size() && text[read + 1] == '\n') ++read;
        } else {
            text[write++] = text[read];
        }
    }
    text.resize(write);
}

// The text as the parser is to read it: stray bytes that are not UTF-8 read
// as Windows-1252 (valid UTF-8 passes unchanged, and is not copied), line
// ends as XML has them.
void prepare_utf8(std::string& text) {
    if (has_high_byte(text) && !str_utils::is_plain_utf8(text)) text = str_utils::ansi_to_utf8(text);
    normalize_line_ends(text);
}

bool parse_utf8(TiXmlDocument& doc, std::string text, int max_depth, std::string* why = nullptr) {
    doc.Clear();
    prepare_utf8(text);
    if (!xml_nesting_within(text, max_depth)) {
        doc.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UTF8);
        if (why) *why = "elements nested deeper than " + std::to_string(max_depth) + " levels";
        return false;
    }
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (!doc.Error()) return true;
    if (why) {
        *why = doc.ErrorDesc();
        if (doc.ErrorRow() > 0) {
            *why += " at line " + std::to_string(doc.ErrorRow()) + ", column " + std::to_string(doc.ErrorCol());
        }
    }
    return false;
}

// Prints declarations that name another encoding as "UTF-8".
class utf8_printer : public TiXmlPrinter {
public:
    explicit utf8_printer(bool relabel) : relabel_(relabel) {}
    bool Visit(const TiXmlDeclaration& declaration) override {
        if (relabel_ && !names_utf8(declaration.Encoding())) {
            TiXmlDeclaration relabelled(declaration.Version(), "UTF-8", declaration.Standalone());
            return TiXmlPrinter::Visit(relabelled);
        }
        return TiXmlPrinter::Visit(declaration);
    }
    using TiXmlPrinter::Visit;

private:
    bool relabel_;
};

std::string print(const TiXmlNode& node, bool compact, bool relabel) {
    utf8_printer printer(relabel);
    if (compact) printer.SetStreamPrinting();
    node.Accept(&printer);
    return printer.Str();
}

// TinyXML's printer in its layout, the values escaped by
// xml_escape_soap_value (see xml_print).
class answer_printer : public TiXmlVisitor {
public:
    answer_printer(const char* indent, const char* line_break)
        : indent_(indent ? indent : ""), line_break_(line_break ? line_break : "") {}

    const std::string& text() const { return out_; }

    bool VisitEnter(const TiXmlDocument&) override { return true; }
    bool VisitExit(const TiXmlDocument&) override { return true; }

    bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) override {
        indent();
        out_ += '<';
        out_ += element.ValueStr();
        for (const TiXmlAttribute* a = first; a != nullptr; a = a->Next()) {
            out_ += ' ';
            xml_escape_soap_value(a->NameTStr(), out_);
            // TinyXML's choice of quotes; the value's quotes are escaped anyway.
            const char quote = a->ValueStr().find('"') == std::string::npos ? '"' : '\'';
            out_ += '=';
            out_ += quote;
            xml_escape_soap_value(a->ValueStr(), out_);
            out_ += quote;
        }
        const TiXmlNode* child = element.FirstChild();
        if (child == nullptr) {
            out_ += " />";
            line_break();
        } else {
            out_ += '>';
            // A lone text child stays on the element's line.
            if (child->ToText() != nullptr && element.LastChild() == child && !child->ToText()->CDATA()) {
                simple_text_ = true;
            } else {
                line_break();
            }
        }
        ++depth_;
        return true;
    }

    bool VisitExit(const TiXmlElement& element) override {
        --depth_;
        if (element.FirstChild() == nullptr) return true;
        if (simple_text_) {
            simple_text_ = false;
        } else {
            indent();
        }
        out_ += "</";
        out_ += element.ValueStr();
        out_ += '>';
        line_break();
        return true;
    }

    bool Visit(const TiXmlDeclaration& declaration) override {
        indent();
        declaration.Print(nullptr, 0, &out_);
        line_break();
        return true;
    }

    bool Visit(const TiXmlText& text) override {
        if (text.CDATA()) {
            indent();
            out_ += "<![CDATA[";
            out_ += text.ValueStr();
            out_ += "]]>";
            line_break();
        } else if (simple_text_) {
            xml_escape_soap_value(text.ValueStr(), out_);
        } else {
            indent();
            xml_escape_soap_value(text.ValueStr(), out_);
            line_break();
        }
        return true;
    }

    bool Visit(const TiXmlComment& comment) override {
        indent();
        out_ += "<!--";
        out_ += comment.ValueStr();
        out_ += "-->";
        line_break();
        return true;
    }

    bool Visit(const TiXmlUnknown& unknown) override {
        indent();
        out_ += '<';
        out_ += unknown.ValueStr();
        out_ += '>';
        line_break();
        return true;
    }

private:
    void indent() {
        for (int i = 0; i < depth_; ++i) out_ += indent_;
    }
    void line_break() { out_ += line_break_; }

    std::string out_;
    std::string indent_;
    std::string line_break_;
    int depth_ = 0;
    bool simple_text_ = false;
};

}  // namespace

std::string xml_print(const TiXmlNode& node, const char* indent, const char* line_break) {
    answer_printer printer(indent, line_break);
    node.Accept(&printer);
    return printer.text();
}

bool xml_parse_bytes(TiXmlDocument& doc, const std::string& bytes, int max_depth, std::string* why) {
    std::string text = bytes;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    declared_encoding declared = find_declared_encoding(text);
    if (declared.found && names_latin1(declared.value) && has_high_byte(text)) {
        text.replace(declared.pos, declared.length, "UTF-8");
        text = cp1252_bytes_to_utf8(text);
    }
    return parse_utf8(doc, std::move(text), max_depth, why);
}

bool xml_parse_text(TiXmlDocument& doc, const std::string& text, int max_depth) {
    return parse_utf8(doc, text, max_depth);
}

bool xml_parse_text(TiXmlDocument& doc, std::string&& text, int max_depth) {
    return parse_utf8(doc, std::move(text), max_depth);
}

bool xml_load_file(TiXmlDocument& doc, const std::string& path, std::string* why) {
    std::vector<unsigned char> data;
    errno = 0;
    if (!read_binary_file(path, data)) {
        if (why) *why = errno != 0 ? std::strerror(errno) : "not a regular file";
        doc.Clear();
        doc.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    return xml_parse_bytes(doc, std::string(data.begin(), data.end()), xml_max_depth, why);
}

std::string xml_to_string(const TiXmlNode& node, bool compact) {
    std::string text = print(node, compact, false);
    if (!has_high_byte(text)) return text;
    text = print(node, compact, true);
    return str_utils::utf8_to_ansi(text);  // malformed sequences become U+FFFD
}

bool xml_save_file(const TiXmlDocument& doc, const std::string& path) {
    return replace_file(path, xml_to_string(doc, false));
}

bool xml_save_file(const TiXmlDocument& doc, const std::string& path, unsigned mode) {
    return replace_file(path, xml_to_string(doc, false), mode);
}

namespace {

// The scan below follows the tokens of TinyXML's parser (UTF-8 mode), so
// that it can never see fewer levels than the parser would recurse into:
//   - "</" closes an element only inside one; at the top it is an unknown
//     node that ends at the first ">";
//   - "<?xml" (any case) is a declaration: it ends at the first ">" outside
//     the quoted values of version, encoding and standalone;
//   - "<!--" ends at the next "-->" after it, "<![CDATA[" at "]]>";
//   - "<" before a letter, "_" or a byte from 0x7F up opens an element: its
//     tag ends at the first ">" outside quoted attribute values, and is empty
//     when "/>" ends it;
//   - any other "<" (also "<!", "<?") is an unknown node ending at ">".
// Where the parser would stop with an error, nothing after it matters.
class nesting_scan {
public:
    nesting_scan(const std::string& text, int max_depth, std::size_t max_elements = npos)
        : text_(text), n_(std::min(text.size(), text.find('\0'))), max_(max_depth), max_elements_(max_elements) {}

    bool within() {
        std::size_t i = 0;
        int depth = 0;
        for (;;) {
            i = text_.find('<', i);
            if (i == std::string::npos || i >= n_) return true;
            if (at(i, "</") && depth > 0) {
                --depth;
                if ((i = after(text_.find('>', i + 2), 1)) == npos) return true;
            } else if (at_nocase(i, "<?xml")) {
                if ((i = skip_declaration(i + 5)) == npos) return true;
                if (i == refused) return false;
            } else if (at(i, "<!--")) {
                if ((i = after(text_.find("-->", i + 4), 3)) == npos) return true;
            } else if (at(i, "<![CDATA[")) {
                if ((i = after(text_.find("]]>", i + 9), 3)) == npos) return true;
            } else if (i + 1 < n_ && (is_alpha(text_[i + 1]) || text_[i + 1] == '_')) {
                bool empty = false;
                if ((i = skip_tag(i + 1, empty)) == npos) return true;
                if (++elements_ > max_elements_) return false;
                if (!empty && ++depth > max_) return false;
            } else if ((i = after(text_.find('>', i + 1), 1)) == npos) {
                return true;
            }
        }
    }

private:
    static constexpr std::size_t npos = std::string::npos;
    static constexpr std::size_t refused = npos - 1;

    static bool is_alpha(char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x7F || std::isalpha(u);
    }
    static bool is_name_char(char c) {
        return is_alpha(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
               c == ':';
    }
    static bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

    bool at(std::size_t i, const char* token) const {
        const std::size_t len = std::char_traits<char>::length(token);
        return i + len <= n_ && text_.compare(i, len, token) == 0;
    }
    bool at_nocase(std::size_t i, const char* token) const {
        const std::size_t len = std::char_traits<char>::length(token);
        return i + len <= n_ && str_utils::iequals(text_.substr(i, len), token);
    }
    // The position after a found terminator; npos when none lies before the end.
    std::size_t after(std::size_t found, std::size_t length) const {
        return found == npos || found + length > n_ ? npos : found + length;
    }

    // From just after "<": the position after the tag's ">"; npos where the
    // parser stops.
    std::size_t skip_tag(std::size_t i, bool& empty) const {
        while (i < n_) {
            const char c = text_[i];
            if (c == '"' || c == '\'') {
                if ((i = after(text_.find(c, i + 1), 1)) == npos) return npos;
            } else if (c == '>') {
                return i + 1;
            } else if (c == '/') {
                if (i + 1 >= n_ || text_[i + 1] != '>') return npos;
                empty = true;
                return i + 2;
            } else {
                ++i;
            }
        }
        return npos;
    }

    // White space as the parser skips it. It also skips byte order marks,
    // which a declaration has no reason to hold: refused, as their bytes may
    // read differently once the text is converted for the parser.
    std::size_t skip_space(std::size_t i) const {
        while (i < n_) {
            if (static_cast<unsigned char>(text_[i]) == 0xEF) return refused;
            if (!is_space(text_[i])) break;
            ++i;
        }
        return i;
    }

    // From just after "<?xml": the position after the declaration; npos
    // where the parser stops, refused (above).
    std::size_t skip_declaration(std::size_t i) const {
        while (i < n_) {
            if (text_[i] == '>') return i + 1;
            if ((i = skip_space(i)) == refused) return refused;
            if (i >= n_) return npos;
            if (at_nocase(i, "version") || at_nocase(i, "encoding") || at_nocase(i, "standalone")) {
                while (i < n_ && is_name_char(text_[i])) ++i;
                if ((i = skip_space(i)) == refused) return refused;
                if (i >= n_ || text_[i] != '=') return npos;
                if ((i = skip_space(i + 1)) == refused) return refused;
                if (i >= n_) return npos;
                const char c = text_[i];
                if (c == '"' || c == '\'') {
                    if ((i = after(text_.find(c, i + 1), 1)) == npos) return npos;
                } else {
                    for (; i < n_ && !is_space(text_[i]) && text_[i] != '/' && text_[i] != '>'; ++i) {
                        if (text_[i] == '"' || text_[i] == '\'') return npos;
                    }
                }
            } else {
                while (i < n_ && text_[i] != '>' && !is_space(text_[i])) ++i;
            }
        }
        return npos;
    }

    const std::string& text_;
    const std::size_t n_;
    const int max_;
    const std::size_t max_elements_;
    std::size_t elements_ = 0;
};

}  // namespace

bool xml_nesting_within(const std::string& text, int max_depth) { return nesting_scan(text, max_depth).within(); }

bool xml_elements_within(const std::string& text, std::size_t max_elements) {
    return nesting_scan(text, INT_MAX, max_elements).within();
}

namespace {

// TinyXML's own token readers (protected in its classes), so that a
// document read element by element is read exactly as its parser reads it.
struct tinyxml_tokens : TiXmlBase {
    using TiXmlBase::GetChar;
    using TiXmlBase::ReadName;
    using TiXmlBase::SkipWhiteSpace;
    using TiXmlBase::StringEqual;
};

// What kind of node TinyXML sees at a "<" (its Identify).
class node_kinds : public TiXmlElement {
public:
    node_kinds() : TiXmlElement("") {}
    std::unique_ptr<TiXmlNode> at(const char* p) { return std::unique_ptr<TiXmlNode>(Identify(p, encoding)); }

    static constexpr TiXmlEncoding encoding = TIXML_ENCODING_UTF8;
};

// Reads a document as TiXmlDocument::Parse does, without keeping what it
// reads: each element at `level` (1: the root's children) is built with its
// name and attributes only and given to `each`. Comments, CDATA and unknown
// nodes are passed over where they end for the parser, which makes nothing
// of their bytes but the node it keeps; text is read character by character
// as the parser reads it (its entities and character references decoded and
// checked), and dropped.
class element_reader {
public:
    element_reader(int level, const std::function<void(const TiXmlElement&)>& each) : level_(level), each_(each) {}

    // The document: false where TinyXML's parse fails, or without a root
    // element.
    bool read(const char* p) {
        using tokens = tinyxml_tokens;
        for (;;) {
            // (TinyXML's white space reader gives nullptr at the end.)
            p = tokens::SkipWhiteSpace(p, node_kinds::encoding);
            if (p == nullptr || *p == 0) break;
            std::unique_ptr<TiXmlNode> node = kinds_.at(p);
            if (!node) break;  // the parser stops at text outside the root
            if (node->ToElement() != nullptr) {
                p = element(p, root_seen_ ? -1 : 0);
                if (p == nullptr) return false;
            } else {
                p = pass(p, *node);
                // Only a declaration gives nullptr here (left open, or
                // with a setting it cannot read): at this level the parser
                // stops there without an error.
                if (p == nullptr) break;
            }
        }
        return root_seen_;
    }

private:
    // After a node other than an element, or nullptr where the parser fails.
    const char* pass(const char* p, TiXmlNode& node) {
        if (node.ToDeclaration() != nullptr) return node.Parse(p, nullptr, node_kinds::encoding);
        const char* start = p;
        const char* end = nullptr;
        std::size_t length = 0;
        if (node.ToComment() != nullptr) {
            end = std::strstr(start + 4, "-->");
            length = 3;
        } else if (node.ToText() != nullptr) {  // CDATA
            end = std::strstr(start + 9, "]]>");
            length = 3;
        } else {  // unknown: up to its ">"
            end = std::strchr(start + 1, '>');
            length = 1;
        }
        // Unterminated, it runs to the end of the text (the element around it
        // then misses its end tag).
        return end != nullptr ? end + length : start + std::strlen(start);
    }

    // An element at `depth` (0: the root; -1: an element after the root,
    // read and dropped as a whole): after it, or nullptr where the parser
    // fails.
    const char* element(const char* p, int depth) {
        using tokens = tinyxml_tokens;
        constexpr TiXmlEncoding enc = node_kinds::encoding;
        if (depth == 0) root_seen_ = true;
        p = tokens::SkipWhiteSpace(p + 1, enc);  // after the "<"
        std::string name;
        p = tokens::ReadName(p, &name, enc);
        if (p == nullptr || *p == 0) return nullptr;
        TiXmlElement e(name);
        const auto done = [&](const char* after) {
            if (depth >= 0 && depth == level_) each_(e);
            return after;
        };
        for (;;) {
            p = tokens::SkipWhiteSpace(p, enc);
            if (p == nullptr || *p == 0) return nullptr;
            if (*p == '/') {
                return p[1] == '>' ? done(p + 2) : nullptr;
            }
            if (*p == '>') {
                p = content(p + 1, depth < 0 ? -1 : depth + 1);
                if (p == nullptr || *p == 0) return nullptr;
                const std::string end_tag = "</" + name;
                if (!tokens::StringEqual(p, end_tag.c_str(), false, enc)) return nullptr;
                p = tokens::SkipWhiteSpace(p + end_tag.size(), enc);
                return p != nullptr && *p == '>' ? done(p + 1) : nullptr;
            }
            TiXmlAttribute attribute;
            p = attribute.Parse(p, nullptr, enc);
            if (p == nullptr || *p == 0) return nullptr;
            if (e.Attribute(attribute.Name()) != nullptr) return nullptr;  // the same attribute twice
            e.SetAttribute(attribute.Name(), attribute.Value());
        }
    }

    // What an element holds, its children at `depth`: at the "</" after it,
    // or nullptr or the end of the text where the parser fails.
    const char* content(const char* p, int depth) {
        using tokens = tinyxml_tokens;
        constexpr TiXmlEncoding enc = node_kinds::encoding;
        p = tokens::SkipWhiteSpace(p, enc);
        while (p != nullptr && *p != 0) {
            if (*p != '<') {
                p = text(p);
            } else if (tokens::StringEqual(p, "</", false, enc)) {
                return p;
            } else {
                std::unique_ptr<TiXmlNode> node = kinds_.at(p);
                if (!node) return nullptr;
                p = node->ToElement() != nullptr ? element(p, depth) : pass(p, *node);
            }
            if (p == nullptr) return nullptr;
            p = tokens::SkipWhiteSpace(p, enc);
        }
        return p;
    }

    // Text in an element, as TiXmlText::Parse reads it: after it (at the
    // "<" that ends it), or nullptr where the parser fails. Each "&" is read
    // as the parser reads it: a known entity, a character reference (which
    // runs to the next ";", whatever lies between, and fails when what it
    // holds is not its digits) or a lone "&". Other bytes are passed one by
    // one: in UTF-8 no byte of a longer character is a "&" or a "<".
    // The text must end at a "<" that something follows.
    static const char* text(const char* p) {
        using tokens = tinyxml_tokens;
        while (*p != 0 && *p != '<') {
            if (*p != '&') {
                ++p;
                continue;
            }
            char value[4];
            int length = 0;
            p = tokens::GetChar(p, value, &length, node_kinds::encoding);
            if (p == nullptr) return nullptr;
        }
        return *p == '<' && p[1] != 0 ? p : nullptr;
    }

    const int level_;
    const std::function<void(const TiXmlElement&)>& each_;
    node_kinds kinds_;
    bool root_seen_ = false;
};

}  // namespace

bool xml_read_root_children(std::string&& text, int max_depth, const std::function<void(const TiXmlElement&)>& each) {
    std::string prepared = std::move(text);
    prepare_utf8(prepared);
    if (!xml_nesting_within(prepared, max_depth)) return false;
    return element_reader(1, each).read(prepared.c_str());
}
