/*
 * Builds the default SSDP settings, among them the default answer delay.
 */
#include "upnp/ssdp_settings.h"

#include <algorithm>

#include "platform/system_services.h"
#include "upnp/upnp_constants.h"

ssdp_settings::ssdp_settings()
    : group(upnp::ssdp_group_address()),
      port(upnp::ssdp_port),
      interface_address(127, 0, 0, 1),
      answer_delay_ms(&ssdp_settings::default_answer_delay_ms) {}

int ssdp_settings::default_answer_delay_ms(int mx) {
    if (mx <= 0) return 0;
    // MX 3 gives 0, 1000 or 2000 ms; any MX above 10 is capped, so 30 gives 0 to 9000 ms.
    return (random_number() % std::min(mx, 10)) * 1000;
}
