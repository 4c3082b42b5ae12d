#pragma once
// Numeric SOAP arguments (StartingIndex, RequestedCount): the leading
// decimal integer of the text, after optional blanks and one optional sign;
// 0 when there is none. The value is 64-bit and saturates instead of
// overflowing, so a renderer's ui4 4294967295 (or any longer run of digits)
// reads as a large count, never as a negative or wrapped one. Any thread.
#include <cstdint>
#include <string>

int64_t parse_soap_number(const std::string& text);
