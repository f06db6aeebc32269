// The catalogue in a PostgreSQL database, for a team's shared collection: many machines
// write it at once. Not in the Windows build, which says so.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "catalog/sql_connection.h"

namespace zorvane::catalog {

// True when `where` names a server (a postgresql:// or postgres:// URI), not a file.
bool names_server(std::string_view where);

// Connects to the server `uri` names; the password comes from it, libpq's environment or
// ~/.pgpass. Nothing, with the reason (no password in it), when it cannot.
std::unique_ptr<sql_connection> open_postgres(const std::string& uri, std::string& error);

// `text` with every occurrence of the password that `uri` holds, and of the URI itself,
// replaced: what libpq says may quote its connection string.
std::string without_password(std::string text, std::string_view uri);

}  // namespace zorvane::catalog
