#pragma once
// Text forms of the web: percent-encoding, character references, HTTP
// dates, query strings, random identifiers, password digests, the time until
// a time of day and the text of system errors.
//
// Linux and UTF-8 forms:
//   - Text is UTF-8. A character reference gives its character in UTF-8
//     (&eacute; and &#233; give "é" as two bytes); the entity table is keyed
//     by code point (the Latin-1 range of HTML 4, plus quot, amp, #39, lt, gt).
//   - url_encode leaves only the RFC 3986 unreserved characters
//     (A-Z a-z 0-9 - . _ ~) as they are; every other byte becomes "%" and two
//     lower-case hex digits, so "#", "[", ";" and friends in file names
//     survive a trip through a renderer.
//   - url_decode decodes "%" only before two hex digits; anything else is
//     copied as it stands.
//   - Dates use fixed English day and month names (never the locale) and
//     64-bit time; parse_http_date reads the three HTTP forms (RFC 1123,
//     RFC 850, asctime).
//   - generate_uuid reads getrandom(): an RFC 4122 version-4 uuid.
//   - Error texts come from strerror_r and gai_strerror.
//
// Everything may be called from any thread at once; nothing throws.
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "utils/time_of_day.h"

// Code point -> entity name (34 "quot", 38 "amp", 39 "#39", 60 "lt",
// 62 "gt", 160 "nbsp" .. 255 "yuml"), built once.
const std::map<unsigned, std::string>& html_entity_table();

std::string url_encode(const std::string& text);
// The same, appended to `out`.
void url_encode(const std::string& text, std::string& out);
// "+" becomes a space; "%" with two hex digits (either case) becomes that byte.
std::string url_decode(const std::string& text);
// The decoding of a URL's path: only "%" with two hex digits (either case)
// becomes that byte; "+" stays a plus sign.
std::string url_decode_path(const std::string& text);
// Replaces character references: "&name;" of the entity table, "&#65;" and
// "&#x42;". A reference ends at ";" (consumed) or before a space; at the end
// of the text with no terminator it is copied unchanged. Unknown names are
// written back as "&name;"; an empty name gives "&".
std::string html_unescape(const std::string& text);
// Splits at "&" and "=": map[lower-cased name] = html_unescape(url_decode(value)).
// Pieces without exactly one "=" split are skipped; later names win; the map
// is not cleared first.
void parse_query_string(const std::string& text, std::map<std::string, std::string>& params);
// The value of the form field `name` (lower case) in the text as
// parse_query_string splits it, only URL-decoded: a field that carries a
// document of its own (XML) keeps its own escapes, which its parser reads,
// so "&amp;" in it stays "&amp;" until then. False when the field is absent.
bool url_decoded_form_field(const std::string& text, const std::string& name, std::string& value);
// The same, the value decoded where it lies in the text, whose memory it
// takes over (the text is empty afterwards): a field of megabytes is never
// copied. Nothing changes when the field is absent (false).
bool take_url_decoded_form_field(std::string& text, const std::string& name, std::string& value);

// "Sun, 06 Nov 1994 08:49:37 GMT"; "" when the time cannot be shown (outside
// the years 1 to 9999).
std::string format_http_date(int64_t seconds_since_1970);
// Reads an HTTP date in any of its three forms into the broken-down time
// (UTC); the text after the date, or nullptr when the text is not a date.
const char* parse_http_date(const char* text, struct tm& out);
// The same to seconds since 1970; false when the text is not a date.
bool parse_http_date(const std::string& text, int64_t& seconds_since_1970);

// The run of decimal digits at the start of the text; true when there is at
// least one and the value lies within the bounds.
bool parse_bounded_number(const std::string& text, int64_t minimum, int64_t maximum, int64_t& out);

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower-case hex, from getrandom().
std::string generate_uuid();

// The 32 lower-case hex digits of the MD5 of the text's bytes; "" for "".
// Passwords are stored and compared in this form (compare two digests with
// CMD5::HexDigestsEqual, never with ==).
std::string md5_hex(const std::string& text);

// The text (a URI, a request line) with the value of every "token"
// parameter cut to its first 8 characters and "..." (an access token
// grants reading an object: whoever reads the log must not be able to use
// it).
std::string loggable_uri(const std::string& text);

// The system's text for an errno value; the code in decimal when there is none.
std::string format_system_error(int code);
// The text of a resolver (getaddrinfo) error.
std::string format_resolver_error(int code);
// format_system_error of the calling thread's errno.
std::string socket_error_text();
