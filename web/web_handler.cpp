#include "web/web_handler.h"

#include "web/web_access.h"

void web_handler::guard_state_change(http_request_context& ctx) { web_access::check_same_origin(ctx); }
