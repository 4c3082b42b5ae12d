#pragma once
// Escaping of text for XML 1.0 documents that are built as text (the
// DIDL-Lite writer). What comes out is always well-formed and valid UTF-8,
// whatever bytes go in:
//   - "&", "<", ">" become "&amp;", "&lt;", "&gt;"; in attribute values also
//     '"' becomes "&quot;" (values are written in double quotes);
//   - tab, line feed and carriage return are kept: as character references
//     ("&#9;", "&#10;", "&#13;") in attribute values and for the carriage
//     return in text, so that a parser's line-end and attribute-value
//     normalisation gives the same characters back;
//   - the other C0 control characters (U+0001 to U+001F) and NUL are
//     dropped: XML 1.0 cannot carry them at all, not even as references;
//   - a byte sequence that is not well-formed UTF-8, and the non-characters
//     U+FFFE and U+FFFF, become U+FFFD.
// Character references are always decimal: a text that goes on into another
// document printed by TinyXML (a SOAP Result) must not hold "&#x", which
// TinyXML would copy unescaped.
//
// Any thread; nothing throws.
#include <string>

// Appends the escaped text to `out`.
void xml_escape_text(const std::string& text, std::string& out);
void xml_escape_attribute(const std::string& text, std::string& out);

std::string xml_escape_text(const std::string& text);
std::string xml_escape_attribute(const std::string& text);
