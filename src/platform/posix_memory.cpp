#include "platform/memory.h"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zorvane::platform {

void reuse_freed_buffers_below(std::size_t bytes) {
#if defined(__GLIBC__)
    // The heap's own adjustment of this bound only follows frees, and the first buffers of
    // a run are all made before any is freed.
    ::mallopt(M_MMAP_THRESHOLD, bytes < INT_MAX ? static_cast<int>(bytes) : INT_MAX);
#else
    static_cast<void>(bytes);
#endif
}

}  // namespace zorvane::platform
