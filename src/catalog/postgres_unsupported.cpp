// The Windows build has no PostgreSQL client library: a server catalogue is refused.
#include "catalog/postgres_connection.h"

namespace zorvane::catalog {

std::unique_ptr<sql_connection> open_postgres(const std::string&, std::string& error) {
    error = "this build cannot reach a PostgreSQL server (use a catalogue file)";
    return nullptr;
}

std::string without_password(std::string text, std::string_view) {
    return text;
}

}  // namespace zorvane::catalog
