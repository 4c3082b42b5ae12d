#include "imaging/imaging_log.h"

namespace imaging {

// TO CONNECT: forward to the server's logger, e.g.
//   log_line(level, __FILE__, __LINE__) << text;
// Until then the messages are dropped.
void imaging_log(int /*level*/, const std::string& /*text*/) {}

}  // namespace imaging
