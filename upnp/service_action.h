#pragma once
// One action of a UPnP service: its name and its arguments in order, each
// with its direction and the name of its related state variable (a
// variable of the same service).
#include <string>
#include <vector>

struct service_argument {
    enum direction_t : int { in = 0, out = 1 };

    std::string name;
    int direction = in;
    std::string related_state_variable;
};

struct service_action {
    std::string name;
    std::vector<service_argument> arguments;

    // Appends an argument; returns *this for chaining.
    service_action& add_argument(const std::string& name, int direction, const std::string& related_state_variable);
};
