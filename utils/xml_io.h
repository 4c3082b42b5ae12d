#pragma once
// Reading and writing whole XML documents with TinyXML, with the text
// encoding rules of this program: narrow strings hold UTF-8, so a parsed
// document always holds UTF-8 text, and a printed document that holds
// non-ASCII text is declared "UTF-8".
//
// Reading (files, HTTP bodies):
//   - a UTF-8 byte order mark is dropped; CR LF and lone CR become LF, as
//     XML requires;
//   - a declaration naming ISO-8859-1 (also "latin1", "windows-1252",
//     "cp1252") makes every byte from 0x80 up read as Windows-1252, the
//     superset that Windows programs wrote under that name, and converted to
//     UTF-8; the parsed document's declaration then says "UTF-8". Files of
//     older installations load this way;
//   - any other document is UTF-8; a stray byte that is not part of a UTF-8
//     sequence is read as Windows-1252 rather than kept as a broken byte.
//
// Writing: TinyXML prints the document (4-space indentation, "\n" line
// ends, or compact). When the printed text holds a non-ASCII byte, a
// declaration naming another encoding is printed as "UTF-8" instead and any
// malformed UTF-8 sequence becomes U+FFFD, so the file says what it holds. A
// pure-ASCII document keeps the declaration it was given. Files are replaced
// through a temporary file in the same folder renamed over the old one
// (replace_file), so a reader never sees half a document.
//
// Nesting: TinyXML's parser recurses once per element level, so a document
// nested deeper than the limit is refused before it is parsed (a few
// thousand levels would overflow a thread's stack): it counts as malformed,
// with TinyXML's element parsing error. Every document the program reads
// comes through these functions: its own files with xml_max_depth, text
// from outside (request bodies and form fields, answers of services) with
// xml_outside_max_depth.
//
// White-space condensing is TinyXML's process-wide setting; these functions
// leave it as it is.
#include <cstddef>
#include <functional>
#include <string>

#include <tinyxml.h>

// The deepest element nesting a parsed document may have.
inline constexpr int xml_max_depth = 256;
// The same for a document from outside.
inline constexpr int xml_outside_max_depth = 64;

// Parses bytes as they lie in a file or arrive in a request body (see above).
// The document is emptied first. False on a parse error: doc.Error(),
// doc.ErrorDesc(), doc.ErrorRow() tell which, and *why (when given) says it
// for a person ("elements nested deeper than 256 levels", or TinyXML's
// message with its line and column).
bool xml_parse_bytes(TiXmlDocument& doc, const std::string& bytes, int max_depth = xml_max_depth,
                     std::string* why = nullptr);
// Parses text that is already UTF-8 (a decoded form parameter, a string
// built in memory): the declaration is not looked at. The second form takes
// the text over, so that a text of megabytes is not copied on the way.
bool xml_parse_text(TiXmlDocument& doc, const std::string& text, int max_depth = xml_max_depth);
bool xml_parse_text(TiXmlDocument& doc, std::string&& text, int max_depth = xml_max_depth);
// Reads text as xml_parse_text does, without building the document in
// memory: each child element of the root, with its name and attributes
// only (not what it holds), is given to `each` once it has been read, and
// dropped. So a document of megabytes costs its text and one element at a
// time, never a tree several times its size. False where xml_parse_text
// would fail (malformed, nested deeper than max_depth) or find no root
// element; `each` may have been called for the children before the fault.
bool xml_read_root_children(std::string&& text, int max_depth, const std::function<void(const TiXmlElement&)>& each);
// Reads and parses a file with xml_parse_bytes. False when the file cannot be
// read (doc.ErrorId() is TiXmlBase::TIXML_ERROR_OPENING_FILE, *why the
// system's reason) or does not parse.
bool xml_load_file(TiXmlDocument& doc, const std::string& path, std::string* why = nullptr);

// The node (a document, or an element with everything below it) as text:
// indented with line breaks, or compact (no indentation, no line breaks).
// TinyXML's printing: a control character in a value is written as a
// character reference ("&#x01;"), which TinyXML reads back, so that the
// program's own files keep every text.
std::string xml_to_string(const TiXmlNode& node, bool compact);
// The node as text for an answer to a client, laid out as TinyXML's printer
// does (`indent` per level and `line_break` after each line, as its
// SetIndent and SetLineBreak; "" and "" for a compact text), but every
// text and attribute value escaped by xml_escape_soap_value
// (utils/xml_escape.h): the same entities, and the same character
// references for tab, line feed and carriage return, but the other control
// characters dropped, which XML 1.0 cannot carry even as references (a
// strict parser refuses "&#x01;"), bytes that are not UTF-8 read as
// Windows-1252 and U+FFFE and U+FFFF written as U+FFFD. Any value thus
// makes a well-formed UTF-8 document. Names, declarations, comments and
// CDATA are the program's own and printed as they are. Every XML document
// the HTTP servers send is printed here.
std::string xml_print(const TiXmlNode& node, const char* indent, const char* line_break);
// Writes the document, indented, over the file at path (atomic replacement;
// an existing file keeps its permission bits, a new one gets 0666 less the
// umask). True only when the whole file was written and put in place.
bool xml_save_file(const TiXmlDocument& doc, const std::string& path);
// The same, the file ending with exactly the permission bits `mode` (see
// replace_file).
bool xml_save_file(const TiXmlDocument& doc, const std::string& path, unsigned mode);

// Whether the elements of an XML text nest no deeper than max_depth
// (comments, CDATA and declarations hold none), counted on the tokens as
// TinyXML reads them, so that no text parses deeper. TinyXML's parser recurses
// once per level, so outside text is checked with this before parsing: a
// few megabytes of nested tags would otherwise overflow a thread's stack.
bool xml_nesting_within(const std::string& text, int max_depth);
// Whether an XML text holds no more than max_elements elements at all
// levels, counted the same way, so that a document too large for its use
// can be refused before a parse builds it in memory.
bool xml_elements_within(const std::string& text, std::size_t max_elements);
