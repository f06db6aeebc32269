// A catalogue's rows as the tests compare them: each row's columns joined by '|', NULL
// as "NULL", and a line saying so when the file cannot be opened or the query is wrong.
#pragma once

#include <string>
#include <vector>

namespace zorvane::testing {

std::vector<std::string> sqlite_rows(const std::string& db_path, const std::string& sql);

}  // namespace zorvane::testing
