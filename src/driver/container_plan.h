// The files of a walk with their containers opened (--decompress): a compressed file or
// an archive is recognised by its content, and each member that is a regular file is
// scanned as a file of its own, in archive order, as a stream read once through the
// archive library. Containers inside members are opened down to `max_depth` levels.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/ordered_scan.h"
#include "scan/stream_spool.h"

namespace zorvane {

// How far into the outermost file its containers have read, for a progress line that
// tells the share of a compressed file done; its size is 0 for a stream.
struct source_progress {
    std::shared_ptr<const std::atomic<std::uint64_t>> read;
    std::uint64_t size = 0;
    std::uint64_t started_ms = 0;
};

// What a planned file from a container carries for its records (planned_file::context).
struct member_context {
    std::vector<std::string> names;    // from the outermost archive inward
    bool in_member = true;             // false for a fault of the outermost file itself
    std::vector<std::string> formats;  // the filters and formats opened, outermost first
    bool unpack_error = false;         // no reader: the planned file reports this failure
    source_progress source;
    // Which container of the run it comes from, counted from 1: the parts of one carry the
    // same number, so that where one container's records end and the next's begin is told
    // even when the same file is named twice.
    std::uint64_t container = 0;
};

const member_context* member_of(const planned_file& file);

// Each file of `files` as it is, or, when it is a container, as a plan of its members
// (planned_file::members) for the scan to ask one by one: separate containers are
// unpacked side by side, the members of one in its order.
class container_plan final : public scan_plan {
  public:
    container_plan(scan_plan& files, std::size_t max_depth, spool_geometry geometry)
        : files_(files), max_depth_(max_depth), geometry_(geometry) {}

    std::optional<planned_file> next_file() override;

  private:
    // Read buffers of the archives opened, kept for the next ones: each made afresh was
    // mapped and unmapped again, which stops every processor running one of the run's
    // threads. Two for each of the archives read at once on most machines.
    static constexpr std::size_t kept_read_buffers = 32;

    scan_plan& files_;
    std::size_t max_depth_;
    spool_geometry geometry_;
    std::shared_ptr<ring_pool> buffers_ = std::make_shared<ring_pool>(kept_read_buffers);
    std::uint64_t containers_ = 0;
};

}  // namespace zorvane
