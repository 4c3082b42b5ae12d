#include "runtime/unknown.h"

namespace pt {

unknown::~unknown() = default;

}  // namespace pt
