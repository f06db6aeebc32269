// Milliseconds that only move forward, for timing a run; the standard library's steady
// clock is the same on every system.
#pragma once

#include <chrono>
#include <cstdint>

namespace zorvane::platform {

inline std::uint64_t monotonic_ms() {
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

}  // namespace zorvane::platform
