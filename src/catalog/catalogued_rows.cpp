#include "catalog/catalogued_rows.h"

#include <cstring>

#include "catalog/member_key.h"
#include "record/image_record.h"
#include "record/record_frames.h"
#include "report/json_printer.h"

namespace zorvane::catalog {
namespace {

constexpr const char* input_columns =
    "SELECT i.id, i.size, i.mtime_ns, i.device, i.inode, i.containers_checked, i.formats, "
    "i.path, i.streamed FROM inputs i";
// A path between the two bounds, with no separator past the directory's own: the
// directory's files and not those of its subdirectories, which sort among them.
constexpr const char* in_directory =
    " WHERE i.path >= ?1 AND i.path <= ?2 AND i.member_key = ?4 AND i.complete AND i.replayable "
    "AND instr(substr(i.path, ?3), CAST('/' AS BLOB)) = 0 ORDER BY i.path";
constexpr const char* first_in_directory =
    " WHERE i.path >= ?1 AND i.path < ?2 AND i.member_key = ?5 AND i.complete AND i.replayable "
    "AND instr(substr(i.path, ?3), CAST('/' AS BLOB)) = 0 ORDER BY i.path LIMIT ?4";
constexpr const char* sightings_sql =
    "SELECT s.\"offset\", s.after_header, s.tail, s.image_id, im.sha256, im.header_only, "
    "im.header, im.holders FROM sightings s JOIN images im ON im.id = s.image_id "
    "WHERE s.input_id = ? ORDER BY s.\"offset\"";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool bytes_of_hex(std::string_view hex, std::uint8_t* out, std::size_t size) {
    if (hex.size() != 2 * size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

void take_identity(const sql_rows& rows, std::size_t row, catalogued_file& into) {
    into.identity = file_identity{};
    into.identity.known = !rows.is_null(row, 2) && !rows.is_null(row, 3);
    into.identity.size = static_cast<std::uint64_t>(rows.number(row, 1));
    into.identity.mtime_ns = rows.number(row, 2);
    into.identity.device = static_cast<std::uint64_t>(rows.number(row, 3));
    into.identity.inode = static_cast<std::uint64_t>(rows.number(row, 4));
    into.containers_checked = rows.flag(row, 5);
    into.id = rows.number(row, 0);
}

std::optional<std::string> formats_of(const sql_rows& rows, std::size_t row, std::size_t column) {
    if (rows.is_null(row, column)) return std::nullopt;
    return *rows.at(row, column);
}

}  // namespace

bool is_unchanged(const catalogued_file& row, const file_identity& now, bool containers_checked) {
    if (!now.known || row.identity != now) return false;
    if (containers_checked && !row.containers_checked) return false;
    return !row.records.empty();
}

catalogued_rows::catalogued_rows(sql_connection& db)
    : db_(db),
      file_(db.prepare(std::string(input_columns) +
                       " WHERE i.path = ? AND i.member_key = ? AND i.complete AND i.replayable")),
      files_(db.prepare(std::string(input_columns) + in_directory)),
      first_files_(db.prepare(std::string(input_columns) + first_in_directory)),
      member_(db.prepare(std::string(input_columns) +
                         " WHERE i.path = ? AND i.member_key = ? AND i.complete AND "
                         "i.replayable AND i.containers_checked")),
      container_(db.prepare("SELECT size, mtime_ns, device, inode, max_depth, members FROM "
                            "containers WHERE path = ?")),
      sightings_(db.prepare(sightings_sql)) {
    rows_.numbers_apart = true;
}

bool catalogued_rows::print_input(std::int64_t id, std::string_view path,
                                  std::string_view member_key, std::uint64_t size, bool streamed,
                                  const std::optional<std::string>& formats, std::string& into) {
    into.clear();
    std::vector<std::string> names;
    const bool is_member = !member_key.empty();
    if (is_member && !names_of_key(member_key, names)) return false;
    const std::string path_bytes(path);
    const record_source source{path_bytes, is_member ? &names : nullptr};
    std::vector<std::string_view> format_list;
    if (formats) {
        std::string_view rest(*formats);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            format_list.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    line_.clear();
    append_begin_record(line_, source, streamed ? std::nullopt : std::optional(size),
                        formats ? &format_list : nullptr);
    frames::append_frame(into, frames::kind::begin, nullptr, 0, line_);
    if (db_.run(sightings_, {sql_value::number(id)}, &sightings_rows_) != sql_status::ok)
        return false;
    const sql_rows& rows = sightings_rows_;
    frames::image_fact fact;
    for (std::size_t r = 0; r < rows.count; ++r) {
        if (rows.is_null(r, 6) || rows.is_null(r, 4)) return false;
        db_.bytes_of(*rows.at(r, 6), bytes_);
        if (bytes_.size() != header_block::size) return false;
        fact = frames::image_fact{};
        fact.offset = static_cast<std::uint64_t>(rows.number(r, 0));
        std::memcpy(fact.header, bytes_.data(), header_block::size);
        fact.header[header_block::size] = static_cast<std::uint8_t>(rows.number(r, 1));
        if (!bytes_of_hex(*rows.at(r, 4), fact.key, sizeof fact.key)) return false;
        fact.header_only = rows.flag(r, 5) ? 1 : 0;
        if (!rows.is_null(r, 2)) {
            db_.bytes_of(*rows.at(r, 2), bytes_);
            if (bytes_.size() != sizeof fact.tail) return false;
            fact.has_tail = 1;
            std::memcpy(fact.tail, bytes_.data(), sizeof fact.tail);
        }
        fact.image_id = rows.number(r, 3);
        const std::int64_t holders = rows.number(r, 7);
        fact.seen_before = holders > 0 ? static_cast<std::uint64_t>(holders - 1) : 0;
        image_record image = decode_image(header_block(fact.header), fact.offset, size);
        if (fact.has_tail) {
            tail_bytes tail;
            std::memcpy(tail.data(), fact.tail, tail.size());
            image.tail = tail;
        }
        sha256_bytes digest{};
        std::memcpy(digest.data(), fact.key, digest.size());
        const std::size_t at = frames::start_frame(into, frames::kind::image, &fact, sizeof fact);
        append_open_image_record(into, source, image, fact.header_only ? nullptr : &digest);
        frames::end_frame(into, at);
    }
    line_.clear();
    append_end_record(line_, source, rows.count, size);
    frames::append_frame(into, frames::kind::end, &size, sizeof size, line_);
    return true;
}

bool catalogued_rows::find_file(std::string_view path, catalogued_file& into) {
    values_.assign({sql_value::blob(path), sql_value::blob("")});
    if (db_.run(file_, values_, &rows_) != sql_status::ok || rows_.count != 1) return false;
    take_identity(rows_, 0, into);
    const std::optional<std::string> formats = formats_of(rows_, 0, 6);
    if (!print_input(into.id, path, "", into.identity.size, rows_.flag(0, 8), formats,
                     into.records))
        into.records.clear();
    return true;
}

bool catalogued_rows::find(std::string_view prefix, std::string_view first, std::string_view last,
                           std::vector<catalogued_file>& into, std::size_t& count) {
    count = 0;
    from_.assign(prefix).append(first);
    to_.assign(prefix).append(last);
    values_.assign({sql_value::blob(from_), sql_value::blob(to_),
                    sql_value::number(static_cast<std::uint64_t>(prefix.size() + 1)),
                    sql_value::blob("")});
    if (db_.run(files_, values_, &rows_) != sql_status::ok) return false;
    return take_files(prefix, into, count);
}

bool catalogued_rows::find_first(std::string_view prefix, std::size_t most,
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
                    sql_value::number(static_cast<std::uint64_t>(most)), sql_value::blob("")});
    if (db_.run(first_files_, values_, &rows_) != sql_status::ok) return false;
    return take_files(prefix, into, count);
}

// The rows are taken first: printing each file's records asks the connection again.
bool catalogued_rows::take_files(std::string_view prefix, std::vector<catalogued_file>& into,
                                 std::size_t& count) {
    struct found {
        std::string path;
        std::optional<std::string> formats;
        bool streamed;
    };
    std::vector<found> paths;
    for (std::size_t row = 0; row < rows_.count; ++row) {
        if (into.size() <= count) into.emplace_back();
        catalogued_file& file = into[count++];
        take_identity(rows_, row, file);
        std::string path;
        db_.bytes_of(rows_.at(row, 7).value_or(std::string()), path);
        file.name.assign(std::string_view(path).substr(prefix.size()));
        paths.push_back({std::move(path), formats_of(rows_, row, 6), rows_.flag(row, 8)});
    }
    for (std::size_t at = 0; at < count; ++at) {
        catalogued_file& file = into[at];
        if (!print_input(file.id, paths[at].path, "", file.identity.size, paths[at].streamed,
                         paths[at].formats, file.records))
            file.records.clear();
    }
    return true;
}

bool catalogued_rows::find_member(std::string_view path, std::string_view member_key,
                                  const file_identity& identity, std::int64_t& id,
                                  std::string& records) {
    values_.assign({sql_value::blob(path), sql_value::blob(member_key)});
    if (db_.run(member_, values_, &rows_) != sql_status::ok || rows_.count != 1) return false;
    catalogued_file row;
    take_identity(rows_, 0, row);
    // Rewritten since, by a run that read the file as it is now or failed on it.
    if (row.identity.mtime_ns != identity.mtime_ns || row.identity.device != identity.device ||
        row.identity.inode != identity.inode)
        return false;
    id = row.id;
    const std::optional<std::string> formats = formats_of(rows_, 0, 6);
    return print_input(id, path, member_key, row.identity.size, rows_.flag(0, 8), formats, records);
}

bool catalogued_rows::find_container(std::string_view path, file_identity& identity,
                                     std::size_t& max_depth, std::vector<std::string>& members) {
    if (db_.run(container_, {sql_value::blob(path)}, &rows_) != sql_status::ok ||
        rows_.count != 1 || rows_.is_null(0, 5))
        return false;
    identity = file_identity{};
    identity.known = true;
    identity.size = static_cast<std::uint64_t>(rows_.number(0, 0));
    identity.mtime_ns = rows_.number(0, 1);
    identity.device = static_cast<std::uint64_t>(rows_.number(0, 2));
    identity.inode = static_cast<std::uint64_t>(rows_.number(0, 3));
    max_depth = static_cast<std::size_t>(rows_.number(0, 4));
    db_.bytes_of(*rows_.at(0, 5), bytes_);
    return split_keyed(bytes_, members);
}

}  // namespace zorvane::catalog
