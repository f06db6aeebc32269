// The Windows heap keeps freed blocks of these sizes for reuse as it is.
#include "platform/memory.h"

namespace zorvane::platform {

void reuse_freed_buffers_below(std::size_t) {}

}  // namespace zorvane::platform
