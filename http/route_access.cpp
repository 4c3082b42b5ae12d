/*
 * Maps each route right to the name the documentation's route tables use.
 */
#include "http/route_access.h"

const char* route_right_name(route_right right) {
    switch (right) {
        case route_right::open:
            return "open";
        case route_right::address:
            return "address";
        case route_right::browsing:
            return "browsing";
        case route_right::player:
            return "player";
        case route_right::administrator:
            return "administrator";
    }
    // Reached only for a value outside the enum's named rights, such as one made by a cast.
    return "?";
}
