/*
 * Maps a data type code to the word a service description uses, with an empty word for unknown
 * codes.
 */
#include "upnp/state_variable.h"

const char* state_variable::data_type_name(int data_type) {
    switch (data_type) {
        case type_string:
            return "string";
        case type_i4:
            return "i4";
        case type_ui4:
            return "ui4";
        case type_bin_base64:
            return "bin.base64";
        case type_int:
            return "int";
        default:
            return "";
    }
}
