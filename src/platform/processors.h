// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace zorvane::platform {

// The processors the process is allowed to use (taskset, a container's CPU set), not
// merely those the machine has; at least 1.
std::size_t usable_processors();

}  // namespace zorvane::platform
