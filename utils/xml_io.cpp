#include "utils/xml_io.h"

#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "utils/file_utils.h"
#include "utils/str_utils.h"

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
    static const char* const names[] = {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "latin1", "latin-1",
                                        "windows-1252", "cp1252"};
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

// CR LF and lone CR become LF.
std::string normalize_line_ends(const std::string& text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool parse_utf8(TiXmlDocument& doc, std::string text) {
    // Stray bytes that are not UTF-8 are read as Windows-1252; valid UTF-8
    // passes unchanged.
    if (has_high_byte(text)) text = str_utils::ansi_to_utf8(text);
    text = normalize_line_ends(text);
    doc.Clear();
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc.Error();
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

}  // namespace

bool xml_parse_bytes(TiXmlDocument& doc, const std::string& bytes) {
    std::string text = bytes;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    declared_encoding declared = find_declared_encoding(text);
    if (declared.found && names_latin1(declared.value) && has_high_byte(text)) {
        text.replace(declared.pos, declared.length, "UTF-8");
        text = cp1252_bytes_to_utf8(text);
    }
    return parse_utf8(doc, std::move(text));
}

bool xml_parse_text(TiXmlDocument& doc, const std::string& text) { return parse_utf8(doc, text); }

bool xml_load_file(TiXmlDocument& doc, const std::string& path) {
    std::vector<unsigned char> data;
    if (!read_binary_file(path, data)) {
        doc.Clear();
        doc.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    return xml_parse_bytes(doc, std::string(data.begin(), data.end()));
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

// The markup reading of TinyXML 2.6 (UTF-8 mode), as far as it decides where
// a tag ends and which '<' opens an element: xml_nesting_within must see the
// same elements the parser will recurse into. A construct the parser refuses
// ends its parse, so the scan may stop there too.
class nesting_scan {
public:
    explicit nesting_scan(const std::string& text) : t_(text) {}

    bool within(int max_depth) {
        int depth = 0;
        while ((p_ = t_.find('<', p_)) != std::string::npos) {
            if (at("</")) {
                // An end tag, "</name" and white space up to '>'; at the top
                // level an unknown node read up to '>'.
                if (depth > 0) --depth;
                if (!skip_past(">", 2)) return true;
            } else if (at_nocase("<?xml")) {
                if (!declaration()) return true;
            } else if (at("<!--")) {
                if (!skip_past("-->", 4)) return true;
            } else if (at("<![CDATA[")) {
                if (!skip_past("]]>", 9)) return true;
            } else if (p_ + 1 < t_.size() && is_alpha(t_[p_ + 1])) {
                bool empty = false;
                if (!start_tag(empty)) return true;
                if (!empty && ++depth > max_depth) return false;
            } else {
                // "<!...", "<?..." and any other '<': an unknown node up to '>'.
                if (!skip_past(">", 1)) return true;
            }
        }
        return true;
    }

private:
    static bool is_alpha(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 127 || std::isalpha(u) || c == '_';
    }
    static bool is_name_char(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 127 || std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':';
    }
    bool at(const char* s) const { return t_.compare(p_, std::strlen(s), s) == 0; }
    bool at_nocase(const char* s) const {
        const std::size_t n = std::strlen(s);
        return p_ + n <= t_.size() && str_utils::iequals(t_.substr(p_, n), s);
    }
    bool more() const { return p_ < t_.size(); }
    char here() const { return t_[p_]; }
    // White space as the parser skips it, byte-order marks and the
    // U+FFFE/U+FFFF sequences included.
    void skip_space() {
        while (more()) {
            if (at("\xEF\xBB\xBF") || at("\xEF\xBF\xBE") || at("\xEF\xBF\xBF")) {
                p_ += 3;
            } else if (std::isspace(static_cast<unsigned char>(here()))) {
                ++p_;
            } else {
                break;
            }
        }
    }
    bool skip_past(const char* end, std::size_t from) {
        const std::size_t found = t_.find(end, p_ + from);
        if (found == std::string::npos) return false;
        p_ = found + std::strlen(end);
        return true;
    }
    bool name() {
        if (!more() || !is_alpha(here())) return false;
        while (more() && is_name_char(here())) ++p_;
        return true;
    }
    // name = 'value', "value" or an unquoted value.
    bool attribute() {
        skip_space();
        if (!name()) return false;
        skip_space();
        if (!more() || here() != '=') return false;
        ++p_;
        skip_space();
        if (!more()) return false;
        if (here() == '\'' || here() == '"') {
            const char quote[2] = {here(), 0};
            return skip_past(quote, 1);
        }
        while (more() && !std::isspace(static_cast<unsigned char>(here())) && here() != '/' && here() != '>') {
            if (here() == '\'' || here() == '"') return false;
            ++p_;
        }
        return true;
    }
    // From '<' past the start tag; false where the parser gives up.
    bool start_tag(bool& empty) {
        ++p_;
        if (!name()) return false;
        for (;;) {
            skip_space();
            if (!more()) return false;
            if (here() == '/') {
                if (p_ + 1 >= t_.size() || t_[p_ + 1] != '>') return false;
                p_ += 2;
                empty = true;
                return true;
            }
            if (here() == '>') {
                ++p_;
                return true;
            }
            if (!attribute()) return false;
        }
    }
    // "<?xml": its version, encoding and standalone values are read as
    // attributes, anything else is passed over up to white space or '>'.
    bool declaration() {
        p_ += 5;
        while (more()) {
            if (here() == '>') {
                ++p_;
                return true;
            }
            skip_space();
            if (at_nocase("version") || at_nocase("encoding") || at_nocase("standalone")) {
                if (!attribute()) return false;
            } else {
                while (more() && here() != '>' && !std::isspace(static_cast<unsigned char>(here()))) ++p_;
            }
        }
        return false;
    }

    const std::string& t_;
    std::size_t p_ = 0;
};

}  // namespace

bool xml_nesting_within(const std::string& text, int max_depth) { return nesting_scan(text).within(max_depth); }
