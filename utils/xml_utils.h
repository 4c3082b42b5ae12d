#pragma once
// Helpers over TinyXML documents (TinyXML 2.6, the TiXml* API): declaration
// and encoding test, lookup and creation of elements by slash paths, typed
// getters with defaults, typed setters, lists stored as separated text, the
// namespace prefix of a SOAP element and "value or commented-out default"
// writing. Reading and writing whole documents and files (with the encoding
// rules) is in utils/xml_io.h.
//
// Conventions:
//   - Every operation takes a node or an element that may be null and never
//     takes ownership. Lookups on null give null or the default; creating
//     operations on a null parent create nothing and return null.
//   - Slash paths ("/configuration/general/locale") are split at "/" with
//     empty pieces dropped, so "/a//b/" and "a/b" are the same path. Each
//     piece names a child element; lookups take the first child element of
//     that name (text and comment nodes are never steps of a path).
//   - New elements are appended as the parent's last child.
//   - Numbers are written in the "C" form whatever the process locale is:
//     integers as "%d", floating values as "%f" (six decimals); booleans as
//     "1" and "0". A boolean text is true for "1" or "true" in any ASCII case.
//   - Integer texts are read like atoi: leading white space, an optional
//     sign and the leading digits; 0 when there are none; clamped to the int
//     range. Floating texts likewise (leading decimal number, 0 for none).
//   - Lists are one text with a separator between the items
//     (str_utils::join) and are read back with str_utils::split (empty items
//     dropped).
//
// No operation throws. The functions share no state; a document may be used
// by one thread at a time (the owner of the document provides the lock).
#include <string>

#include <tinyxml.h>

#include "utils/str_utils.h"

// Encoding named by a document's declaration.
enum xml_encoding : int {
    xml_encoding_iso_8859_1 = 1,  // legacy files; read by converting to UTF-8
    xml_encoding_utf8 = 2,
};

// Appends a declaration (version "1.0", standalone "yes") with the encoding
// "ISO-8859-1" for 1, "UTF-8" for 2 and "" for any other value. Call it first
// on a new document. Documents printed with non-ASCII text are always
// declared "UTF-8" (see xml_io.h), whatever was asked here.
void xml_add_declaration(TiXmlDocument* doc, xml_encoding encoding);
// 2 when the document's first node is a declaration whose encoding is
// "UTF-8" or "UTF8" in any ASCII case; 1 otherwise.
xml_encoding xml_document_encoding(const TiXmlDocument* doc);

// The element at the path below the node; null when a step is missing. An
// empty path gives the node itself when it is an element.
TiXmlElement* xml_find_element(TiXmlNode* node, const std::string& path);
const TiXmlElement* xml_find_element(const TiXmlNode* node, const std::string& path);

// Attribute value; `def` when the element is null or has no such attribute.
std::string xml_get_attribute(const TiXmlElement* element, const std::string& name, const std::string& def);
int xml_get_attribute_int(const TiXmlElement* element, const std::string& name, int def);
bool xml_get_attribute_bool(const TiXmlElement* element, const std::string& name, bool def);

// The text of the element's first child when that child is a text node
// (CDATA included). When the element has no child or its first child is not
// text: `def` when default_when_empty is set, else "". `def` for a null
// element.
std::string xml_get_text(const TiXmlElement* element, const std::string& def, bool default_when_empty);
// The number in the first child's text; `def` when the element is null or
// its first child is not text.
int xml_get_text_int(const TiXmlElement* element, int def);
float xml_get_text_float(const TiXmlElement* element, float def);
// parse_bool of xml_get_text with the default written as "1" or "0".
bool xml_get_text_bool(const TiXmlElement* element, bool def);
// xml_get_text split at the separator.
string_list xml_get_text_list(const TiXmlElement* element, const std::string& separator, const std::string& def,
                              bool default_when_empty);
// xml_get_text_list with the default list joined by the separator.
string_list xml_get_list(const TiXmlElement* element, const std::string& separator, const string_list& def,
                         bool default_when_empty);

// The prefix declared by the element's first "xmlns:<prefix>" attribute (a
// plain "xmlns" does not count); `def` when there is none.
std::string xml_namespace_prefix(const TiXmlElement* element, const std::string& def);

// Appends an element with one text child holding `text` (no child when the
// text is empty); returns it.
TiXmlElement* xml_add_element(TiXmlNode* parent, const std::string& name, const std::string& text);
TiXmlElement* xml_add_element_int(TiXmlNode* parent, const std::string& name, int value);
TiXmlElement* xml_add_element_bool(TiXmlNode* parent, const std::string& name, bool value);

// Walks the path from the node, creating what is missing. Each piece reuses
// the first child element of that name, except the last piece when
// reuse_last is false: then a fresh element is always appended (how
// repeated elements are written). No pieces: the node itself when it is an
// element, else null.
TiXmlElement* xml_make_path(TiXmlNode* node, const std::string& path, bool reuse_last);

// xml_make_path with reuse, then appends a text node holding the text (also
// an empty one). An element that already holds text gets a second text node:
// writers build fresh documents.
void xml_set_text(TiXmlNode* node, const std::string& path, const std::string& text);
void xml_set_int(TiXmlNode* node, const std::string& path, int value);
void xml_set_float(TiXmlNode* node, const std::string& path, float value);
void xml_set_bool(TiXmlNode* node, const std::string& path, bool value);
void xml_set_list(TiXmlNode* node, const std::string& path, const std::string& separator, const string_list& list);

// Adds or replaces an attribute.
void xml_set_attribute(TiXmlElement* element, const std::string& name, const std::string& value);
void xml_set_attribute_bool(TiXmlElement* element, const std::string& name, bool value);

// Writes the value as xml_set_text does when it differs from the default.
// When it equals the default the element is written as a comment instead
// (<!--<locale>en_US</locale>-->) under the parent path, so the file shows the
// default without fixing it. A path without "/" writes nothing in that case;
// a path whose only "/" is the first character comments under the node
// itself. A default whose printed element would hold "--" (not allowed in a
// comment) is written as a plain element.
void xml_set_text_or_comment(TiXmlNode* node, const std::string& path, const std::string& value,
                             const std::string& def);
void xml_set_int_or_comment(TiXmlNode* node, const std::string& path, int value, int def);
void xml_set_bool_or_comment(TiXmlNode* node, const std::string& path, bool value, bool def);

// True for "1" or "true" in any ASCII case, false for every other text.
bool parse_bool(const std::string& text);
std::string bool_to_text(bool value);
std::string int_to_text(int value);
// "%f" of the value widened to double, always with a "." decimal point.
std::string float_to_text(float value);
