// Private FUSE mounts: zorvane-faultfs serving one file, for tests that need real I/O
// errors, and zorvane-latencyfs serving a tree whose metadata calls are slow.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/needs_feature.h"

namespace zorvane::testing {

struct byte_span {
    std::uint64_t start;
    std::uint64_t end;  // one past the last byte
};

struct faultfs_options {
    std::vector<byte_span> failing;  // a read overlapping any of these fails with EIO
    std::uint32_t delay_ms = 0;      // slept before every read; a signal cuts it short
    std::string name;                // the served file's name; empty: the backing file's
};

// Whether this machine can mount zorvane-faultfs and zorvane-latencyfs; `why` says what
// is missing when not.
bool fuse_available(std::string& why);

// Mounts on construction (throws std::runtime_error when that fails) and unmounts on
// destruction. Each instance has its own mount point, so tests may run in parallel.
class faulty_mount {
  public:
    faulty_mount(const std::string& backing, const faultfs_options& options = {});
    ~faulty_mount();
    faulty_mount(const faulty_mount&) = delete;
    faulty_mount& operator=(const faulty_mount&) = delete;

    const std::string& path() const { return path_; }  // the served file
    const std::string& directory() const { return directory_; }

  private:
    void stop();

    std::string directory_;
    std::string path_;
    pid_t server_ = -1;
};

// A private zorvane-latencyfs mount: `backing`, a directory, served read-only at
// directory(), every metadata call sleeping `delay_us` first. Mounts on construction
// (throws std::runtime_error when that fails) and unmounts on destruction.
class latency_mount {
  public:
    explicit latency_mount(const std::string& backing, std::uint32_t delay_us = 1000);
    ~latency_mount();
    latency_mount(const latency_mount&) = delete;
    latency_mount& operator=(const latency_mount&) = delete;

    const std::string& directory() const { return directory_; }

  private:
    std::string directory_;
    pid_t server_ = -1;
};

}  // namespace zorvane::testing

// At the top of a test: skips it where FUSE is missing, fails it under ZORVANE_REQUIRE_FUSE=1.
#define ZORVANE_NEED_FUSE() \
    ZORVANE_NEED_FEATURE(::zorvane::testing::fuse_available, "ZORVANE_REQUIRE_FUSE")
