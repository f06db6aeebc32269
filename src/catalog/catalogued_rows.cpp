#include "catalog/catalogued_rows.h"

namespace zorvane::catalog {
namespace {

// A path between the two bounds, with no separator past the directory's own: the
// directory's files and not those of its subdirectories, which sort among them.
constexpr const char* in_directory =
    " WHERE i.path >= ?1 AND i.path <= ?2 AND i.member = '' AND i.complete "
    "AND instr(substr(i.path, ?3), CAST('/' AS BLOB)) = 0";
// The same from the directory's first path on, below the first path past all of them.
constexpr const char* first_in_directory =
    " WHERE i.path >= ?1 AND i.path < ?2 AND i.member = '' AND i.complete "
    "AND instr(substr(i.path, ?3), CAST('/' AS BLOB)) = 0";
constexpr const char* columns =
    "SELECT i.records, i.size, i.mtime_ns, i.device, i.inode, i.containers_checked, i.id, "
    "i.path FROM inputs i";

}  // namespace

void take_catalogued(sql_rows& rows, std::size_t row, catalogued_file& into) {
    into.identity = file_identity{};
    into.identity.known = !rows.is_null(row, 2) && !rows.is_null(row, 3);
    into.identity.size = static_cast<std::uint64_t>(rows.number(row, 1));
    into.identity.mtime_ns = rows.number(row, 2);
    into.identity.device = static_cast<std::uint64_t>(rows.number(row, 3));
    into.identity.inode = static_cast<std::uint64_t>(rows.number(row, 4));
    into.containers_checked = rows.flag(row, 5);
    into.id = rows.number(row, 6);
    std::optional<std::string>& records = rows.cell(row, 0);
    if (records) {
        into.records.swap(*records);
    } else {
        into.records.clear();
    }
}

bool is_unchanged(const catalogued_file& row, const file_identity& now, bool containers_checked) {
    if (!now.known || row.identity != now) return false;
    if (containers_checked && !row.containers_checked) return false;
    // Records too large to keep were not kept: such a file is read again.
    return !row.records.empty();
}

directory_rows::directory_rows(sql_connection& db)
    : db_(db),
      files_(db.prepare(std::string(columns) + in_directory + " ORDER BY i.path")),
      first_files_(
          db.prepare(std::string(columns) + first_in_directory + " ORDER BY i.path LIMIT ?4")) {
    rows_.numbers_apart = true;
}

bool directory_rows::find(std::string_view prefix, std::string_view first, std::string_view last,
                          std::vector<catalogued_file>& into, std::size_t& count) {
    count = 0;
    from_.assign(prefix).append(first);
    to_.assign(prefix).append(last);
    values_.assign({sql_value::blob(from_), sql_value::blob(to_),
                    sql_value::number(static_cast<std::uint64_t>(prefix.size() + 1))});
    if (db_.run(files_, values_, &rows_) != sql_status::ok) return false;
    return take(prefix, into, count);
}

bool directory_rows::find_first(std::string_view prefix, std::size_t most,
                                std::vector<catalogued_file>& into, std::size_t& count) {
    count = 0;
    // The prefix ends in its separator: the same prefix with that byte one higher sorts
    // after every path that starts with it.
    if (prefix.empty() || static_cast<unsigned char>(prefix.back()) == 0xFF) return false;
    from_.assign(prefix);
    to_.assign(prefix);
    to_.back() = static_cast<char>(static_cast<unsigned char>(to_.back()) + 1);
    values_.assign({sql_value::blob(from_), sql_value::blob(to_),
                    sql_value::number(static_cast<std::uint64_t>(prefix.size() + 1)),
                    sql_value::number(static_cast<std::uint64_t>(most))});
    if (db_.run(first_files_, values_, &rows_) != sql_status::ok) return false;
    return take(prefix, into, count);
}

bool directory_rows::take(std::string_view prefix, std::vector<catalogued_file>& into,
                          std::size_t& count) {
    for (std::size_t row = 0; row < rows_.count; ++row) {
        if (into.size() <= count) into.emplace_back();
        catalogued_file& file = into[count++];
        take_catalogued(rows_, row, file);
        const std::optional<std::string>& path = rows_.at(row, 7);
        file.name.assign(path ? std::string_view(*path).substr(prefix.size()) : "");
    }
    return true;
}

}  // namespace zorvane::catalog
