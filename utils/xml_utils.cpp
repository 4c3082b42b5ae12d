/*
 * Implements the helpers declared in utils/xml_utils.h. Lookups split a slash path with
 * str_utils::split and step through FirstChildElement; getters read an attribute or the first
 * child's text and fall back to the caller's default. Setters build the path with xml_make_path
 * and append new text nodes, and xml_set_text_or_comment prints the default element with a TinyXML
 * printer to turn it into a comment. The number and boolean conversions at the end serve both
 * directions, so what the setters write the getters read back.
 */
#include "utils/xml_utils.h"

#include <charconv>
#include <cstdint>

namespace {

// Only the six characters isspace accepts in the "C" locale, tested without consulting the process
// locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// atof in the "C" locale: white space, then the leading decimal number.
float text_to_float(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && is_space(text[i])) ++i;
    // A '+' is consumed here and a '-' is left in the text handed on, so "+1.5" and "-1.5" both
    // reach parse_float with their number.
    const bool plus = i < n && text[i] == '+';
    if (plus) ++i;
    // Anything other than a digit, '.' or an unsigned '-' at this point gives 0 without calling
    // parse_float: "  +-2" and "x1" both give 0.
    if (i >= n || !(is_digit(text[i]) || text[i] == '.' || (text[i] == '-' && !plus))) return 0.0f;
    // parse_float converts the number that starts right here.
    return str_utils::parse_float(text.substr(i));
}

// Requires equal lengths as well as a case-insensitive match, so "TRUE" matches "true" but
// "trueish" does not.
bool iequals_exact(const std::string& a, const char* b) {
    return a.size() == std::char_traits<char>::length(b) && str_utils::iequals(a, b);
}

// Only the first child is looked at: text that follows a comment or an element gives null, and the
// getters then use their default.
const TiXmlText* first_text_child(const TiXmlElement* element) {
    const TiXmlNode* child = element ? element->FirstChild() : nullptr;
    return child ? child->ToText() : nullptr;
}

}  // namespace

// The declaration is appended at the end, so it is the document's first node only when the
// document is still empty.
void xml_add_declaration(TiXmlDocument* doc, xml_encoding encoding) {
    if (!doc) return;
    const char* name = encoding == xml_encoding_iso_8859_1 ? "ISO-8859-1"
                       : encoding == xml_encoding_utf8     ? "UTF-8"
                                                           : "";
    doc->LinkEndChild(new TiXmlDeclaration("1.0", name, "yes"));
}

// Only the first node counts: no declaration, a declaration after a comment, or any other encoding
// name all give ISO-8859-1.
xml_encoding xml_document_encoding(const TiXmlDocument* doc) {
    const TiXmlNode* first = doc ? doc->FirstChild() : nullptr;
    const TiXmlDeclaration* declaration = first ? first->ToDeclaration() : nullptr;
    if (declaration) {
        std::string encoding = declaration->Encoding();
        if (iequals_exact(encoding, "UTF-8") || iequals_exact(encoding, "UTF8")) return xml_encoding_utf8;
    }
    return xml_encoding_iso_8859_1;
}

// "/a//b" splits into "a" and "b"; an empty path skips the loop and returns the node itself as an
// element, which is null for a document.
const TiXmlElement* xml_find_element(const TiXmlNode* node, const std::string& path) {
    if (!node) return nullptr;
    for (const std::string& piece : str_utils::split(path, "/")) {
        node = node->FirstChildElement(piece);
        if (!node) return nullptr;
    }
    return node->ToElement();
}

TiXmlElement* xml_find_element(TiXmlNode* node, const std::string& path) {
    return const_cast<TiXmlElement*>(xml_find_element(static_cast<const TiXmlNode*>(node), path));
}

// A present but empty attribute gives "" rather than the default.
std::string xml_get_attribute(const TiXmlElement* element, const std::string& name, const std::string& def) {
    const std::string* value = element ? element->Attribute(name) : nullptr;
    return value ? *value : def;
}

// The attribute text is read like atoi, so "12px" gives 12 and "px" gives 0.
int xml_get_attribute_int(const TiXmlElement* element, const std::string& name, int def) {
    const std::string* value = element ? element->Attribute(name) : nullptr;
    return value ? str_utils::leading_int(*value) : def;
}

bool xml_get_attribute_bool(const TiXmlElement* element, const std::string& name, bool def) {
    const std::string* value = element ? element->Attribute(name) : nullptr;
    return value ? parse_bool(*value) : def;
}

// An element whose first child is not text gives "" unless default_when_empty is set; a null
// element always gives the default.
std::string xml_get_text(const TiXmlElement* element, const std::string& def, bool default_when_empty) {
    if (!element) return def;
    if (const TiXmlText* text = first_text_child(element)) return text->ValueStr();
    return default_when_empty ? def : std::string();
}

// No default_when_empty here: an element without a text first child always gives the default.
int xml_get_text_int(const TiXmlElement* element, int def) {
    const TiXmlText* text = first_text_child(element);
    return text ? str_utils::leading_int(text->ValueStr()) : def;
}

float xml_get_text_float(const TiXmlElement* element, float def) {
    const TiXmlText* text = first_text_child(element);
    return text ? text_to_float(text->ValueStr()) : def;
}

// The default goes through "1" or "0" so that parse_bool gives it back unchanged; element text
// "yes" reads as false.
bool xml_get_text_bool(const TiXmlElement* element, bool def) {
    return parse_bool(xml_get_text(element, bool_to_text(def), true));
}

string_list xml_get_text_list(const TiXmlElement* element, const std::string& separator, const std::string& def,
                              bool default_when_empty) {
    return str_utils::split(xml_get_text(element, def, default_when_empty), separator);
}

// Joining and splitting again drops empty items of the default: {"a", "", "b"} with "," becomes
// "a,,b" and then {"a", "b"}.
string_list xml_get_list(const TiXmlElement* element, const std::string& separator, const string_list& def,
                         bool default_when_empty) {
    return xml_get_text_list(element, separator, str_utils::join(def, separator), default_when_empty);
}

// A plain "xmlns" attribute compares five characters against six and is skipped; "xmlns:soap"
// gives "soap".
std::string xml_namespace_prefix(const TiXmlElement* element, const std::string& def) {
    if (!element) return def;
    static const std::string xmlns = "xmlns:";
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        const std::string& name = a->NameTStr();
        if (name.compare(0, xmlns.size(), xmlns) == 0) return name.substr(xmlns.size());
    }
    return def;
}

// With an empty text the element gets no child; a null from LinkEndChild is passed on as null.
TiXmlElement* xml_add_element(TiXmlNode* parent, const std::string& name, const std::string& text) {
    if (!parent) return nullptr;
    auto* element = new TiXmlElement(name);
    if (!text.empty()) element->LinkEndChild(new TiXmlText(text));
    TiXmlNode* added = parent->LinkEndChild(element);
    return added ? added->ToElement() : nullptr;
}

TiXmlElement* xml_add_element_int(TiXmlNode* parent, const std::string& name, int value) {
    return xml_add_element(parent, name, int_to_text(value));
}

TiXmlElement* xml_add_element_bool(TiXmlNode* parent, const std::string& name, bool value) {
    return xml_add_element(parent, name, bool_to_text(value));
}

// With reuse_last false and an existing a/b, path "a/b" reuses a and appends a second b, which is
// how repeated elements are written.
TiXmlElement* xml_make_path(TiXmlNode* node, const std::string& path, bool reuse_last) {
    if (!node) return nullptr;
    string_list pieces = str_utils::split(path, "/");
    if (pieces.empty()) return node->ToElement();
    TiXmlNode* current = node;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        TiXmlElement* child = current->FirstChildElement(pieces[i]);
        if (child && (reuse_last || !last)) {
            current = child;
        } else {
            current = current->LinkEndChild(new TiXmlElement(pieces[i]));
            if (!current) return nullptr;
        }
    }
    return current->ToElement();
}

void xml_set_text(TiXmlNode* node, const std::string& path, const std::string& text) {
    if (TiXmlElement* element = xml_make_path(node, path, true)) element->LinkEndChild(new TiXmlText(text));
}

void xml_set_int(TiXmlNode* node, const std::string& path, int value) { xml_set_text(node, path, int_to_text(value)); }

void xml_set_float(TiXmlNode* node, const std::string& path, float value) {
    xml_set_text(node, path, float_to_text(value));
}

void xml_set_bool(TiXmlNode* node, const std::string& path, bool value) {
    xml_set_text(node, path, bool_to_text(value));
}

void xml_set_list(TiXmlNode* node, const std::string& path, const std::string& separator, const string_list& list) {
    xml_set_text(node, path, str_utils::join(list, separator));
}

void xml_set_attribute(TiXmlElement* element, const std::string& name, const std::string& value) {
    if (element) element->SetAttribute(name, value);
}

void xml_set_attribute_bool(TiXmlElement* element, const std::string& name, bool value) {
    xml_set_attribute(element, name, bool_to_text(value));
}

void xml_set_text_or_comment(TiXmlNode* node, const std::string& path, const std::string& value,
                             const std::string& def) {
    if (!node) return;
    if (!str_utils::equals(value, def)) {
        xml_set_text(node, path, value);
        return;
    }
    // A path without "/" writes nothing for a value equal to its default.
    if (path.find('/') == std::string::npos) return;
    string_list pieces = str_utils::split(path, "/");
    // Paths of slashes only, such as "/" or "//", give no pieces and write nothing.
    if (pieces.empty()) return;
    const std::string name = pieces.back();
    pieces.pop_back();
    // For "/general/locale" the parent is "general"; for "/locale" no pieces remain and the
    // comment goes under the node itself.
    TiXmlNode* parent = pieces.empty() ? node : xml_make_path(node, str_utils::join(pieces, "/"), true);
    if (!parent) return;

    // The element lives on the stack and is only printed; stream printing keeps the comment on one
    // line without indentation.
    TiXmlElement element(name);
    element.LinkEndChild(new TiXmlText(value));
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    element.Accept(&printer);
    // "--" may not appear inside a comment; such a default is written plainly.
    if (printer.Str().find("--") != std::string::npos) {
        // The name is written under the parent already made, which reaches the same element as the
        // full path.
        xml_set_text(parent, name, value);
        return;
    }
    parent->LinkEndChild(new TiXmlComment(printer.CStr()));
}

void xml_set_int_or_comment(TiXmlNode* node, const std::string& path, int value, int def) {
    xml_set_text_or_comment(node, path, int_to_text(value), int_to_text(def));
}

void xml_set_bool_or_comment(TiXmlNode* node, const std::string& path, bool value, bool def) {
    xml_set_text_or_comment(node, path, bool_to_text(value), bool_to_text(def));
}

// Only the exact text "1" counts as a digit truth: " 1" and "01" are false.
bool parse_bool(const std::string& text) { return text == "1" || iequals_exact(text, "true"); }

std::string bool_to_text(bool value) { return value ? "1" : "0"; }

std::string int_to_text(int value) { return std::to_string(value); }

std::string float_to_text(float value) {
    // The largest float printed fixed with six decimals takes under 50 characters, and to_chars
    // ignores the locale, so the point is always ".".
    char buffer[400];
    auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value), std::chars_format::fixed, 6);
    if (result.ec != std::errc()) return "0.000000";
    return std::string(buffer, result.ptr);
}
