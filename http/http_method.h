#pragma once
// The method of an HTTP request (and of an SSDP datagram read as one).
//
// The method text is compared exactly (case-sensitive): "get" is no method.
// 0 stands for "anything else"; in a route it means "any method".
#include <string>
#include <string_view>

enum http_method : int {
    http_method_any = 0,
    http_method_head = 1,
    http_method_get = 2,
    http_method_post = 3,
    http_method_put = 4,
    http_method_patch = 5,
    http_method_delete = 6,
    http_method_notify = 7,
    http_method_subscribe = 8,
    http_method_unsubscribe = 9,
    http_method_msearch = 10,
};

// The method of a method text; 0 for anything not in the table.
http_method http_method_from_text(std::string_view text);
// The text of a method ("HEAD" .. "M-SEARCH"); "" for 0 and unknown values.
const char* http_method_text(int method);
