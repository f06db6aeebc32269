// Follows the inputs of one container file as its records pass, and tells, once the
// file's last part has gone by, whether a later run may give them all from the
// catalogue without opening it: every member read to its end and stored, no error
// record anywhere in the file, and no two members under one name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "catalog/catalogue.h"
#include "io/file_identity.h"

namespace zorvane::catalog {

class container_tally {
  public:
    // Before the records of a part of a file (a member, or an error in its place) from
    // container `container` (0: a file that is no container). The container before it
    // has then ended: it is given back when it may be replayed.
    std::optional<container_rows> part_starts(std::uint64_t container, const std::string& path,
                                              const file_identity& identity, std::size_t max_depth);
    void member_begins(std::string_view path_text, const std::string& member);
    // `stored`: its input went into the catalogue.
    void member_ends(bool stored);
    void error_seen() { whole_ = false; }
    // The run's summary: the last container has ended too.
    std::optional<container_rows> run_ends() { return part_starts(0, std::string(), {}, 0); }

  private:
    std::uint64_t container_ = 0;
    container_rows rows_;
    std::unordered_set<std::string> names_seen_;
    bool whole_ = true;
    bool member_open_ = false;
};

}  // namespace zorvane::catalog
