// What the catalogue holds of the inputs it may give in place of a scan, read on the
// look-ups' connection, and their records printed again from their rows: one query for a
// file, or for a directory's files at once, and one for their sightings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/replayed_records.h"
#include "catalog/sql_connection.h"
#include "io/file_identity.h"

namespace zorvane::catalog {

// One file catalogued complete, with the frames of its records.
struct catalogued_file {
    std::string name;  // in its directory, for the look-up of many
    file_identity identity;
    bool containers_checked = false;
    std::int64_t id = -1;
    std::string records;  // empty when its rows cannot give them
};

// True when the file, as it is now, is the one catalogued, scanned the way it would be
// now, and its records could be given.
bool is_unchanged(const catalogued_file& row, const file_identity& now, bool containers_checked);

class catalogued_rows {
  public:
    explicit catalogued_rows(sql_connection& db);

    // A file by its path's bytes.
    bool find_file(std::string_view path, catalogued_file& into);
    // The files directly in the directory whose path, with its separator, is `prefix`,
    // with names from `first` to `last` in byte order: in that order in `into`, the first
    // `count` of it.
    bool find(std::string_view prefix, std::string_view first, std::string_view last,
              std::vector<catalogued_file>& into, std::size_t& count);
    // The same for the first `most` of the directory's files by name.
    bool find_first(std::string_view prefix, std::size_t most, std::vector<catalogued_file>& into,
                    std::size_t& count);
    // A member of a container: its id, when it is complete, of the file with this
    // identity, and the frames of its records.
    bool find_member(std::string_view path, std::string_view member_key,
                     const file_identity& identity, std::int64_t& id, std::string& records);
    // A container's row: its identity, its --max-depth and its members' keys.
    bool find_container(std::string_view path, file_identity& identity, std::size_t& max_depth,
                        std::vector<std::string>& members);

  private:
    bool take_files(std::string_view prefix, std::vector<catalogued_file>& into,
                    std::size_t& count);
    // Prints the input's records as frames; false when its rows cannot give them.
    bool print_input(const input_row& input, std::string_view path, std::string_view member_key,
                     std::string& into);

    sql_connection& db_;
    sql_connection::statement file_;
    sql_connection::statement files_;
    sql_connection::statement first_files_;
    sql_connection::statement member_;
    sql_connection::statement container_;
    sql_connection::statement sightings_;
    std::string from_;
    std::string to_;
    std::string bytes_;
    std::string line_;
    std::string values_bytes_;
    std::vector<input_row> inputs_;
    std::vector<std::string> paths_;
    sql_rows rows_;
    sql_rows sightings_rows_;
    std::vector<sql_value> values_;
};

}  // namespace zorvane::catalog
