#pragma once
// The path of tests/helpers/test_child.cpp's program, built beside the tests.
#include <string>

#include "utils/path_utils.h"

inline std::string child_program() { return module_folder() + "/kr_test_child"; }
