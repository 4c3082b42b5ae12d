/*
 * Turns a JSON value into text and sends it as a 200 answer with the no-cache headers, so every
 * route answers JSON in the same way.
 */
#include "web/json_answer.h"

#include <string>

#include "http/http_request_context.h"
#include "http/http_response.h"
#include "sdk/json_utils.h"

void send_json_answer(http_request_context& ctx, const Json::Value& value) {
    const std::string text = json_to_string(value);
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    response.send_json(text);
    response.send();
}
