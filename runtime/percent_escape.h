#pragma once
// "%xx" escaping of values kept in line-based files (the platform layer's
// state files, the deletion journal): every byte the file's own rule does
// not take as it is becomes "%" and two lower-case hex digits, so that a
// value never breaks a line or a field. Reading takes either case.
#include <string>

namespace pt {

// `plain` says which bytes are written as they are; "%" never is.
std::string percent_escape(const std::string& text, bool (*plain)(unsigned char));
// False (with out holding what was decoded so far) on a "%" that is not
// followed by two hex digits.
bool percent_unescape(const std::string& text, std::string& out);

}  // namespace pt
