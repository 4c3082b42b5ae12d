#pragma once
// The one place where the imaging library reports what went wrong inside a
// picture library (libjpeg, libpng, libtiff, giflib messages, refused sizes):
// a line of the process log at the given level (runtime/logger.h).
#include <string>

#include "runtime/logger.h"

namespace imaging {

void imaging_log(int level, const std::string& text);

}  // namespace imaging
