#pragma once
// A route's JSON answer: 200 with the no-cache headers and the document as
// UTF-8 JSON text.
#include <json/value.h>

class http_request_context;

void send_json_answer(http_request_context& ctx, const Json::Value& value);
