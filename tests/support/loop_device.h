// A read-only loop block device over a file, for tests that read from a real block device.
#pragma once

#include <string>

#include "support/needs_feature.h"

namespace zorvane::testing {

// Whether a loop device can be attached here; `why` says what is missing when not.
bool loop_available(std::string& why);

// Attaches on construction (throws std::runtime_error with losetup's words when that fails)
// and detaches on destruction.
class loop_device {
  public:
    explicit loop_device(const std::string& file);
    ~loop_device();
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;

    const std::string& path() const { return path_; }  // /dev/loopN

  private:
    std::string path_;
};

}  // namespace zorvane::testing

// At the top of a test: skips it where loop devices are missing, fails it under
// ZORVANE_REQUIRE_LOOP=1.
#define ZORVANE_NEED_LOOP() \
    ZORVANE_NEED_FEATURE(::zorvane::testing::loop_available, "ZORVANE_REQUIRE_LOOP")
