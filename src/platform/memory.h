// How the process's heap hands out large buffers.
#pragma once

#include <cstddef>

namespace zorvane::platform {

// Buffers up to `bytes` long come from the heap and go back to it when freed, instead of
// each being mapped on its own and unmapped at its free. A run that makes and frees such
// buffers at a fast pace on many threads (a few per archive it opens) otherwise pays for
// each unmap on every processor running one of its threads, and for the fresh pages of
// each new map.
void reuse_freed_buffers_below(std::size_t bytes);

}  // namespace zorvane::platform
