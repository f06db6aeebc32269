// A read transaction kept open across many look-ups. On SQLite each query outside one
// takes and gives back the file's locks, a dozen system calls, which cost more than the
// query; the transaction ends once it is old, so that it never holds back a checkpoint
// of the log, nor hides another writer's inputs, for long.
#pragma once

#include <chrono>

#include "catalog/sql_connection.h"

namespace zorvane::catalog {

class held_read {
  public:
    // As long as inputs wait for their commit, by default: a look-up is never staler
    // than a write.
    explicit held_read(sql_connection& db,
                       std::chrono::milliseconds longest = std::chrono::milliseconds(100))
        : db_(db), longest_(longest) {}
    held_read(const held_read&) = delete;
    held_read& operator=(const held_read&) = delete;

    // Before a look-up: begins the transaction, or begins it anew once it is old.
    void refresh();
    // Before a write, and when the run waits: the transaction must not be held then.
    void end();
    bool old() const;

  private:
    sql_connection& db_;
    std::chrono::milliseconds longest_;
    bool open_ = false;
    std::chrono::steady_clock::time_point since_{};
};

}  // namespace zorvane::catalog
