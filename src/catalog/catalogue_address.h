// What a --catalog argument names: an SQLite file, a PostgreSQL server (a URI), or
// libpq's key=value settings, which the tool refuses rather than make a file of that
// name with a password in it.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::catalog {

enum class catalogue_address { file, server, connection_settings };

// A postgresql:// or postgres:// URI, the scheme in any letter case, is a server. What
// holds "keyword=" of libpq's, at its start or after a space, or such a URI further in,
// looks like a connection string; anything else is a file's path.
catalogue_address address_of(std::string_view argument);

// Why connection settings are refused; it shows none of them.
inline constexpr const char* connection_settings_refused =
    "--catalog takes a file or a postgresql:// URI, not libpq's key=value settings (for a "
    "file of such a name, begin it with ./)";

// True when `where` names a server, not a file.
bool names_server(std::string_view where);

// The server's URI as libpq reads it: the scheme in lower case, which libpq requires.
std::string uri_for_libpq(std::string_view uri);

}  // namespace zorvane::catalog
