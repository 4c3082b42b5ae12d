#pragma once
// The one place where the imaging library reports what went wrong inside a
// picture library (libjpeg, libpng, libtiff, giflib messages, refused sizes).
//
// This is the library's single call point towards the server's logger: the
// library does not depend on the runtime, so imaging_log() writes nothing
// until it is connected to the logger (log_line at the given level).
#include <string>

namespace imaging {

// Levels as the server's log_level: 0 debug, 1 verbose, 2 info, 3 warn, 4 error.
enum log_level_value : int { LOG_DEBUG = 0, LOG_VERBOSE = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4 };

void imaging_log(int level, const std::string& text);

}  // namespace imaging
