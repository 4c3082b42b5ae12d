/*
 * Maps request method texts to their numbers and back through one table whose index is the enum
 * value.
 */
#include "http/http_method.h"

namespace {

const char* const method_texts[] = {"",       "HEAD",   "GET",       "POST",        "PUT",     "PATCH",
                                    "DELETE", "NOTIFY", "SUBSCRIBE", "UNSUBSCRIBE", "M-SEARCH"};
constexpr int method_count = sizeof method_texts / sizeof method_texts[0];

}  // namespace

http_method http_method_from_text(std::string_view text) {
    // Starting at 1 skips the empty entry, so "" maps to 0 like any unknown text.
    for (int i = 1; i < method_count; ++i) {
        if (text == method_texts[i]) return static_cast<http_method>(i);
    }
    return http_method_any;
}

const char* http_method_text(int method) {
    if (method <= 0 || method >= method_count) return "";
    return method_texts[method];
}
