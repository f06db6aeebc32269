// Every password the tool may know of for a server, so that no text it prints shows one:
// libpq's messages quote the server's, which may hold it (a database named after it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvane::catalog {

class known_passwords {
  public:
    // The passwords of `uri` (as written and as decoded), PGPASSWORD's, and each one in
    // the password file libpq reads (its passfile parameter, PGPASSFILE or ~/.pgpass).
    explicit known_passwords(std::string_view uri);

    void add(std::string_view password);
    // Each password in a file of libpq's host:port:database:user:password lines.
    void add_password_file(const std::string& path);

    // `text` with every one of them replaced by "***".
    std::string masked(std::string text) const;

  private:
    std::vector<std::string> passwords_;
};

// The catalogue as the user is shown it: a file's path as given; a server's URI without
// its password, and with any other known password in it masked.
std::string shown_catalogue(std::string_view where);

}  // namespace zorvane::catalog
