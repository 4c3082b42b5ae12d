#pragma once
// String helpers on narrow strings.
//
// Text encoding: narrow strings hold UTF-8. What older code calls the "ANSI
// code page" is UTF-8 here, so:
//   - utf8_to_ansi / ensure_ansi give valid UTF-8 (malformed bytes become
//     U+FFFD);
//   - ansi_to_utf8 / ensure_utf8 pass valid UTF-8 unchanged and read every
//     other byte as Windows-1252, so legacy Latin-1 tags come out as UTF-8
//     ("\xE9" becomes "\xC3\xA9");
//   - "wide" text is UTF-16 in a std::u16string (also the form of a BSTR).
//
// Case operations and case-insensitive comparisons change ASCII letters
// only; bytes 0x80-0xFF are never touched.
//
// Positions are byte offsets; "not found" is std::string::npos (all ones).
//
// Every function may be called from any thread.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

// An ordered list of texts: what split() returns and join() takes.
using string_list = std::vector<std::string>;
// An ordered set of texts compared byte for byte (case-sensitive).
using string_set = std::set<std::string>;

namespace str_utils {

std::string to_lower(const std::string& text);
std::string to_upper(const std::string& text);

// Removes every trailing, then every leading occurrence of c.
std::string trim(const std::string& text, char c = ' ');
std::string trim_left(const std::string& text, char c = ' ');
std::string trim_right(const std::string& text, char c = ' ');

// An empty part is always contained.
bool contains(const std::string& text, const std::string& part);
// An empty text starts (ends) only with an empty prefix (suffix); an empty
// prefix (suffix) always matches.
bool starts_with(const std::string& text, const std::string& prefix);
bool ends_with(const std::string& text, const std::string& suffix);

// First occurrence of part at or after start, or npos.
std::size_t find(const std::string& text, const std::string& part, std::size_t start = 0);
// Position just after the first occurrence at or after start, or npos.
std::size_t find_end(const std::string& text, const std::string& part, std::size_t start = 0);
// The text after the first `open` found from start up to the next `close`
// (to the end when no `close` follows); "" when `open` does not occur.
std::string between(const std::string& text, const std::string& open, const std::string& close, std::size_t start = 0);

// ASCII case-insensitive forms.
std::size_t ifind(const std::string& text, const std::string& part, std::size_t start = 0);
bool icontains(const std::string& text, const std::string& part);
bool istarts_with(const std::string& text, const std::string& prefix);

// Compare as zero-terminated strings: bytes after a first NUL are ignored.
bool equals(const std::string& a, const std::string& b);
bool iequals(const std::string& a, const std::string& b);

// Every occurrence of `from` replaced by `to`, left to right. After a
// replacement at p the search resumes at p + 1 when `to` is not longer than
// `from`, else at p + 1 + (|to| - |from|). So "aaa" a->aa = "aaaaaa",
// "aaa" aa->ba = "bba", and an empty `from` inserts `to` before every byte
// and at the end ("ab" -> "XaXbX").
std::string replace_all(const std::string& text, const std::string& from, const std::string& to);
// As replace_all, occurrences found ignoring ASCII case; `to` inserted as given.
std::string ireplace_all(const std::string& text, const std::string& from, const std::string& to);
// Every "\" doubled.
std::string escape_backslashes(const std::string& text);

// Whole-text match of a pattern where "*" is any run, "?" any one character
// and "." a literal dot; every other character keeps its ECMAScript regular
// expression meaning ("[a-c]", "(x|y)" work). Case-sensitive. Each pattern is
// compiled once and cached. An invalid pattern matches nothing; it is logged
// once (a warning), never thrown.
bool wildcard_match(const std::string& text, const std::string& pattern);

// printf-style formatting. The result is cut at 32767 bytes and at its first
// NUL. The MSVC length modifier "I64" (as in "%I64d") is accepted and means
// "ll"; new code should use PRId64 or std::to_string. On a formatting error
// the result is "". Never pass outside text as the format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format64(const char* fmt, ...);
std::string vformat(const char* fmt, va_list args);
std::string format_unchecked(const char* fmt, ...);

// The same with the format held in a std::string.
template <class S, class... A, std::enable_if_t<std::is_same<std::decay_t<S>, std::string>::value, int> = 0>
std::string format(const S& fmt, A... args) {
    return format_unchecked(fmt.c_str(), args...);
}
template <class S, class... A, std::enable_if_t<std::is_same<std::decay_t<S>, std::string>::value, int> = 0>
std::string format64(const S& fmt, A... args) {
    return format_unchecked(fmt.c_str(), args...);
}

// Throws std::runtime_error("You should use str_utils::format64 for this!")
// when fmt contains "%I64".
void check_format(const char* fmt);

// Resource strings. The compiled string table is looked up through a hook
// that the resource module installs; until then (and for an unknown id) the
// text is "". The text is cut at 32767 bytes.
using resource_lookup = const char* (*)(unsigned id);
void set_resource_lookup(resource_lookup lookup);
std::string load_resource_string(unsigned id);
// load_resource_string(id) used as a printf format (the table is ours, not
// outside text).
std::string format_resource(unsigned id, ...);

// Skips to the first decimal digit or "-" and converts the leading digits
// there; clamped to the int range; 0 when nothing converts.
int parse_int(const std::string& text);
// Skips to the first digit, "-" or "." and converts from there as a decimal
// number in the "C" locale (never the process locale); 0 when none.
float parse_float(const std::string& text);
// The number at the start of a text ("3/12" gives 3), as atoi reads it:
// optional white space and a sign, then the leading digits (those past the
// 64-bit range are not read); 0 when there are none. The one reader of
// leading numbers: lengths, indexes, ids and durations of outside text.
int64_t leading_number(const std::string& text);
// leading_number clamped to the int range.
int32_t leading_int(const std::string& text);

// "ANSI" (UTF-8, other bytes as Windows-1252) to UTF-16; stops at the first NUL.
std::u16string ansi_to_wide(const std::string& text);
// UTF-16 to UTF-8 over the whole length (lone surrogates become U+FFFD); the
// result ends at its first NUL.
std::string wide_to_ansi(const std::u16string& text);
// Valid UTF-8 unchanged, other bytes read as Windows-1252; stops at the first NUL.
std::string ansi_to_utf8(const std::string& text);
// Valid UTF-8 unchanged, malformed sequences become U+FFFD; stops at the first NUL.
std::string utf8_to_ansi(const std::string& text);
// Whether the text is well-formed UTF-8 without a NUL: the text that
// ansi_to_utf8 and utf8_to_ansi give back unchanged (a text of megabytes
// need not be copied to learn it).
bool is_plain_utf8(const std::string& text);
// The UTF-8 test: false for "", for control bytes other than TAB/CR/LF and
// for anything but well-formed UTF-8; a NUL ends the test with true.
bool is_utf8(const std::string& text);
// Appends one code point as UTF-8; surrogates and values past U+10FFFF
// become U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// utf8_to_ansi when is_utf8, else the text unchanged.
std::string ensure_ansi(const std::string& text);
// The text when is_utf8, else ansi_to_utf8.
std::string ensure_utf8(const std::string& text);
// OLE strings become UTF-16 strings; an empty text gives an empty string.
std::u16string to_bstr(const std::string& text);
std::string from_bstr(const std::u16string& bstr);

// The pieces between exact, non-overlapping occurrences of the separator;
// empty pieces are dropped; an empty separator gives the whole text.
string_list split(const std::string& text, const std::string& separator);
std::string join(const string_list& list, const std::string& separator);
std::string join(const std::list<std::string>& list, const std::string& separator);
std::string join(std::initializer_list<std::string> list, const std::string& separator);

std::string remove_prefix(const std::string& text, const std::string& prefix);
std::string remove_suffix(const std::string& text, const std::string& suffix);

// Sort key without a leading article: every "'" becomes "' ", and when the
// first word is in `prefixes` it is removed with the space after it
// ("the beatles" -> "beatles", "l'amour" -> "amour"). A text that is only
// the article gives "". Callers lower the text and keep lower-case words.
std::string unprefix(const std::string& text, const string_set& prefixes);
// Search key: "'" becomes "' ", "()[]-" become spaces, the words found in
// `words` are dropped and the rest joined with single spaces.
std::string remove_words(const std::string& text, const string_set& words);
// Folds the 51 accented Latin-1 letters (à..ÿ, À..Ý; not å æ ø ð þ ß Ÿ) to
// their plain letters, then lowers ASCII letters when `lower` is set. The
// result is UTF-8.
std::string remove_accents(const std::string& text, bool lower);

}  // namespace str_utils
