// Which catalogue names are servers; shared by both builds.
#include <string_view>

#include "catalog/postgres_connection.h"

namespace zorvane::catalog {

bool names_server(std::string_view where) {
    return where.substr(0, 13) == "postgresql://" || where.substr(0, 11) == "postgres://";
}

}  // namespace zorvane::catalog
