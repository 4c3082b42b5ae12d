#pragma once
// Whether a text is a well-formed XML 1.0 document as a strict parser reads
// it: Python's xml.dom.minidom (expat), which refuses what TinyXML lets
// pass, such as character references to control characters ("&#x01;").
#include <string>

namespace kr_test {

// "" when the document is well-formed, else the parser's complaint (or why
// the parser could not be run).
std::string strict_xml_error(const std::string& document);

}  // namespace kr_test
