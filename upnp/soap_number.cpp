/*
 * Reads the leading decimal integer after blanks and one optional sign, saturating at the int64
 * maximum instead of wrapping.
 */
#include "upnp/soap_number.h"

#include <limits>

int64_t parse_soap_number(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Stops before value*10+digit passes the maximum: at 922337203685477580, digit 7 still
        // fits exactly, and digit 8 saturates to max.
        if (value > (max - digit) / 10) {
            value = max;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}
