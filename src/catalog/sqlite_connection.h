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

}  // namespace zorvane::catalog
