#pragma once
// One state variable of a UPnP service, as its service description lists
// it: name, data type, whether it is evented, and its allowed values.
#include <string>
#include <vector>

struct state_variable {
    enum data_type_t : int { type_string = 0, type_i4 = 1, type_ui4 = 2, type_bin_base64 = 3, type_int = 4 };

    std::string name;
    int data_type = type_string;
    bool send_events = false;
    std::vector<std::string> allowed_values;

    // "string", "i4", "ui4", "bin.base64", "int"; "" for any other value.
    static const char* data_type_name(int data_type);
};
