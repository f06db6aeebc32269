// What the catalogue holds of the files it may give in place of a scan: looked up one
// by one, or a directory's files many at a time in one query, so that a run over an
// unchanged tree asks once per directory rather than once per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sql_connection.h"
#include "io/file_identity.h"

namespace zorvane::catalog {

// One file, by its path's bytes, catalogued complete; the look-up of many gives the same
// columns first.
constexpr const char* find_file_sql =
    "SELECT records, size, mtime_ns, device, inode, containers_checked, id FROM inputs "
    "WHERE path = ? AND member = '' AND complete";

// A file's row.
struct catalogued_file {
    std::string name;  // in its directory, for the look-up of many
    file_identity identity;
    bool containers_checked = false;
    std::int64_t id = -1;
    std::string records;  // empty when they were too large to keep
};

// Row `row` of what find_file_sql (or the look-up of many) gave; the records are taken.
void take_catalogued(sql_rows& rows, std::size_t row, catalogued_file& into);

// True when the file, as it is now, is the one catalogued, scanned the way it would be
// now, and its records were kept.
bool is_unchanged(const catalogued_file& row, const file_identity& now, bool containers_checked);

// The files of one directory, on SQLite.
class directory_rows {
  public:
    explicit directory_rows(sql_connection& db);

    // The files directly in the directory whose path, with its separator, is `prefix`,
    // catalogued complete, with names from `first` to `last` in byte order: in that order
    // in `into`, the first `count` of it.
    bool find(std::string_view prefix, std::string_view first, std::string_view last,
              std::vector<catalogued_file>& into, std::size_t& count);
    // The same for the first `most` of the directory's files by name, whatever their
    // names: asked before the directory has been listed. Fewer than `most` are all it has.
    bool find_first(std::string_view prefix, std::size_t most, std::vector<catalogued_file>& into,
                    std::size_t& count);

  private:
    bool take(std::string_view prefix, std::vector<catalogued_file>& into, std::size_t& count);

    sql_connection& db_;
    sql_connection::statement files_;
    sql_connection::statement first_files_;
    std::string from_;
    std::string to_;
    sql_rows rows_;
    std::vector<sql_value> values_;
};

}  // namespace zorvane::catalog
