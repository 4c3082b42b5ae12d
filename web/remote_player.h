#pragma once
// remote_player: another player (a device or a program that answers the
// same "/player" routes) that registered itself with this server
// (GET /player/register).
#include <string>

struct remote_player {
    std::string uid;   // the player's id
    std::string name;  // shown in the web interface's player picker
    std::string ip;    // the dotted IPv4 address it is reached at
    int port = 0;
};
