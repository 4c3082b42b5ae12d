#pragma once
// Escaping of text for XML 1.0 documents that are built as text (the
// DIDL-Lite writer, the SOAP answers). What comes out is always well-formed
// and valid UTF-8, whatever bytes go in:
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
// Character references in DIDL-Lite are decimal.
//
// xml_escape_soap_value is the form of the values of a SOAP answer, the
// bytes renderers have always been sent: "&", "<", ">", '"' and "'" as
// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;"; tab, line feed and carriage
// return as "&#x09;", "&#x0A;", "&#x0D;"; the other controls dropped; a
// byte that is not well-formed UTF-8 read as Windows-1252 (the text of an
// answer was always converted from the ANSI code page), U+FFFE and U+FFFF
// as U+FFFD. It serves for element text and for double-quoted attribute
// values alike.
//
// xml_escape_text_for_soap and xml_escape_attribute_for_soap write a DIDL-Lite
// text or attribute value as it stands in a SOAP answer that carries the
// document as a value: the bytes of xml_escape_soap_value applied to
// xml_escape_text (or xml_escape_attribute) of the text, in one call.
//
// A value that needs no escaping is appended whole, any other through a
// small buffer in large pieces: a megabyte of DIDL-Lite costs about a
// millisecond, never an append per character. Any thread; nothing throws
// but std::bad_alloc.
#include <string>
#include <string_view>

// Appends the escaped text to `out`.
void xml_escape_text(std::string_view text, std::string& out);
void xml_escape_attribute(std::string_view text, std::string& out);
void xml_escape_soap_value(std::string_view text, std::string& out);
void xml_escape_text_for_soap(std::string_view text, std::string& out);
void xml_escape_attribute_for_soap(std::string_view text, std::string& out);

std::string xml_escape_text(const std::string& text);
std::string xml_escape_attribute(const std::string& text);
