#pragma once
// Escaping of values kept in the platform layer's line-based state files
// (the local service table, the key store): "%", control bytes and DEL
// become "%xx", so a value never breaks a line or a field; binary values
// are written as hex.
#include <string>

namespace platform {

std::string escape_field(const std::string& text);
// False (with out holding what was decoded so far) on a "%" that is not
// followed by two hex digits.
bool unescape_field(const std::string& text, std::string& out);

// Bytes as lower-case hex digits, and back (false on an odd length or a
// byte that is not a hex digit).
std::string hex_encode(const std::string& data);
bool hex_decode(const std::string& text, std::string& out);

}  // namespace platform
