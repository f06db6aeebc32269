// The catalogue in a PostgreSQL database, for a team's shared collection: many machines
// write it at once. Not in the static and Windows builds, which say so.
#pragma once

#include <memory>
#include <string>

#include "catalog/catalogue_address.h"
#include "catalog/sql_connection.h"

namespace zorvane::catalog {

// Connects to the server `uri` names (the scheme in any letter case); the password comes
// from it, libpq's environment or ~/.pgpass. Nothing, with the reason, when it cannot;
// no password is in the reason, nor in any error of the connection.
std::unique_ptr<sql_connection> open_postgres(const std::string& uri, std::string& error);

}  // namespace zorvane::catalog
