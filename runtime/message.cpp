#include "runtime/message.h"

namespace pt {

message::~message() = default;

}  // namespace pt
