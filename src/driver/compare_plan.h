// The two dumps of --compare as the scan's plan, and which dump each file it reads
// belongs to.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compare/comparison.h"
#include "scan/ordered_scan.h"
#include "scan/stream_spool.h"

namespace zorvane {

// A file, standard input, or a FIFO read as it comes, as the scripting interface opens a
// named path.
class dump_plan final : public scan_plan {
  public:
    dump_plan(const std::vector<std::string>& paths, spool_geometry geometry)
        : paths_(paths), geometry_(geometry) {}
    std::optional<planned_file> next_file() override;

  private:
    const std::vector<std::string>& paths_;
    spool_geometry geometry_;
    std::size_t next_ = 0;
};

// Which dump each file the scan reads belongs to, by its reader: a container's members
// come from plans of their own, so each is marked as it is handed out.
class side_marks {
  public:
    void mark(const positional_reader* reader, dump_side side);
    // The file's side, forgotten now that its reader may go.
    dump_side take(const positional_reader* reader);

  private:
    std::mutex mutex_;
    std::map<const positional_reader*, dump_side> sides_;
};

// Marks the files of `inner`: the first it gives is A's, the next B's, and every member
// of a container that of the container.
class marking_plan final : public scan_plan {
  public:
    marking_plan(scan_plan& inner, side_marks& marks, std::optional<dump_side> side = {},
                 std::shared_ptr<scan_plan> owned = nullptr)
        : inner_(inner), marks_(marks), side_(side), owned_(std::move(owned)) {}
    std::optional<planned_file> next_file() override;

  private:
    scan_plan& inner_;
    side_marks& marks_;
    std::optional<dump_side> side_;
    std::shared_ptr<scan_plan> owned_;  // inner_, when it is a container's members
    std::size_t handed_ = 0;
};

}  // namespace zorvane
