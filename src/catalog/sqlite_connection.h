// The catalogue in one SQLite file: WAL, so readers never wait for a writer, and every
// writer waits its turn (busy handling with growing pauses) instead of failing.
#pragma once

#include <memory>
#include <string>

#include "catalog/sql_connection.h"

namespace zorvane::catalog {

// Opens (creating when missing) the database file at `path`; nothing and the reason when
// it cannot.
std::unique_ptr<sql_connection> open_sqlite(const std::string& path, std::string& error);

// The same in two steps: the file is opened at once, and the connection takes its
// settings (among them the switch to WAL, the first read of the file) in
// set_up_sqlite(), which may run later on another thread.
std::unique_ptr<sql_connection> open_sqlite_unset(const std::string& path, std::string& error);
bool set_up_sqlite(sql_connection& connection, std::string& error);

// A connection to an existing catalogue for queries alone, which reads the file through
// a map: a run over an unchanged tree reads every record it holds, and copying each page
// into a cache of its own cost more than the look-up.
std::unique_ptr<sql_connection> open_sqlite_lookups(const std::string& path, std::string& error);

// A connection to an existing catalogue that only copies its log's pages into it
// (checkpoint()): it never waits for a lock, and flushes as a writer's does.
std::unique_ptr<sql_connection> open_sqlite_checkpoints(const std::string& path);

}  // namespace zorvane::catalog
