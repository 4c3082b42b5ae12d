/*
 * Reports whether an element has its server, logging fatally when not.
 */
#include "upnp/upnp_element.h"

#include "runtime/logger.h"

bool upnp_element::check_server() const {
    if (server_ != nullptr) return true;
    LOG_FATAL << "UPNP server not defined!";
    return false;
}
