// The static and Windows builds have no PostgreSQL client library: a server catalogue is
// refused, and --help says so.
#include "catalog/postgres_connection.h"

namespace zorvane::catalog {

std::unique_ptr<sql_connection> open_postgres(const std::string&, std::string& error) {
    error = "this build cannot reach a PostgreSQL server (use a catalogue file)";
    return nullptr;
}

}  // namespace zorvane::catalog
