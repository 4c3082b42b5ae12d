/*
 * Hands each message, at its level, to the process log's log_text.
 */
#include "imaging/imaging_log.h"

namespace imaging {

void imaging_log(int level, const std::string& text) { log_text(level, text.c_str(), false); }

}  // namespace imaging
