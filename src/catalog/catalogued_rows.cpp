/*
 * Finds inputs that were catalogued complete and replayable, and turns their rows back into the
 * frames of their records. Each look-up runs a statement prepared in the constructor, takes the
 * identity from the row, and has print_input build the frames from the input's sightings. The
 * result rows and buffers are members reused from call to call, so one object serves one thread at
 * a time. A file whose records cannot be built is still given, with empty records, which
 * is_unchanged then refuses.
 */
#include "catalog/catalogued_rows.h"

#include <cstring>

#include "catalog/catalogue.h"
#include "catalog/member_key.h"
#include "catalog/replayed_records.h"

namespace zorvane::catalog {
namespace {

// take_identity, input_of and take_files read these columns by position, 0 to 9, so a new column
// belongs at the end.
constexpr const char* input_columns =
    "SELECT i.id, i.size, i.mtime_ns, i.device, i.inode, i.containers_checked, i.formats, "
    "i.path, i.streamed, i.images FROM inputs i";
// A path between the two bounds, with no separator past the directory's own: the
// directory's files and not those of its subdirectories, which sort among them.
constexpr const char* in_directory =
    " WHERE i.path >= ?1 AND i.path <= ?2 AND i.member_key = ?4 AND i.complete AND i.replayable "
    "AND instr(substr(i.path, ?3), CAST('/' AS BLOB)) = 0 ORDER BY i.path";
// Here the upper bound is left out, and ?4 is the limit while the member key moves to ?5. substr
// counts from 1, so ?3 is the prefix's length plus one: for "/a/b/" it is 6, which leaves "c.png"
// of "/a/b/c.png", but "d/e.png" of "/a/b/d/e.png", whose separator rules it out.
constexpr const char* first_in_directory =
    " WHERE i.path >= ?1 AND i.path < ?2 AND i.member_key = ?5 AND i.complete AND i.replayable "
    "AND instr(substr(i.path, ?3), CAST('/' AS BLOB)) = 0 ORDER BY i.path LIMIT ?4";

// Leaves `name` and `records` as they were: in a reused entry they are still the earlier file's
// until the caller sets them.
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

input_row input_of(const sql_rows& rows, std::size_t row) {
    input_row input;
    input.id = rows.number(row, 0);
    input.size = static_cast<std::uint64_t>(rows.number(row, 1));
    input.streamed = rows.flag(row, 8);
    const std::int64_t images = rows.number(row, 9);
    // A negative count cast as it is would become a huge one and send print_input down its branch
    // for large inputs.
    input.images = images > 0 ? static_cast<std::uint64_t>(images) : 0;
    if (!rows.is_null(row, 6)) input.formats = *rows.at(row, 6);
    return input;
}

}  // namespace

bool is_unchanged(const catalogued_file& row, const file_identity& now, bool containers_checked) {
    if (!now.known || row.identity != now) return false;
    // This holds one way only: a row made with containers checked serves a run that does not check
    // them, but not the reverse.
    if (containers_checked && !row.containers_checked) return false;
    return !row.records.empty();
}

// The statement for members differs from the one for files only in asking for containers_checked
// as well. Sightings come ordered by offset, and print_input writes the image frames in that
// order.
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
      sightings_(db.prepare(std::string("SELECT ") + replayed_sighting_columns +
                            " FROM sightings s JOIN images im ON im.id = s.image_id "
                            "WHERE s.input_id = ? ORDER BY s.\"offset\"")) {
    rows_.numbers_apart = true;
    sightings_rows_.numbers_apart = true;
}

// Gives either one replay frame or a begin frame, one frame for each sighting and an end frame. On
// false `into` may already hold the first of them, so find_file and take_files clear it.
bool catalogued_rows::print_input(const input_row& input, std::string_view path,
                                  std::string_view member_key, std::string& into) {
    into.clear();
    // An input of 4096 images is still built here; one of 4097 gets the single frame, and its
    // sightings are not read.
    if (input.images > most_printed_ahead) {
        append_replay_frame(input, path, member_key, into);
        return true;
    }
    std::vector<std::string> names;
    const bool is_member = !member_key.empty();
    if (is_member && !names_of_key(member_key, names)) return false;
    const std::string path_bytes(path);
    // `source` points at `names`, which must therefore live until the end record is appended.
    const record_source source{path_bytes, is_member ? &names : nullptr};
    line_.clear();
    append_replayed_begin(source, input, line_);
    // The image records are printed as they go out, on the catalogue's thread: here only
    // their values are read, so that the walk's look-ups keep ahead of it.
    values_bytes_.clear();
    append_replayed_begin_values(input.size, member_key, values_bytes_);
    frames::append_frame(into, frames::kind::begin, values_bytes_.data(),
                         static_cast<std::uint32_t>(values_bytes_.size()), line_);
    if (db_.run(sightings_, {sql_value::number(input.id)}, &sightings_rows_) != sql_status::ok)
        return false;
    frames::image_fact fact;
    for (std::size_t r = 0; r < sightings_rows_.count; ++r) {
        if (!read_replayed_image(db_, sightings_rows_, r, fact, bytes_)) return false;
        // Set along with the empty text below: this frame carries only the values, and its record
        // has still to be printed from them.
        fact.unprinted = 1;
        frames::append_frame(into, frames::kind::image, &fact, sizeof fact, {});
    }
    line_.clear();
    // The count is of the sightings just read, not the input row's own figure; with none, the
    // begin and end frames still go out.
    append_end_record(line_, source, sightings_rows_.count, input.size);
    frames::append_frame(into, frames::kind::end, &input.size, sizeof input.size, line_);
    return true;
}

// The empty member key picks the file itself rather than a member in it. False leaves `into`
// untouched; true may still come with empty records.
bool catalogued_rows::find_file(std::string_view path, catalogued_file& into) {
    values_.assign({sql_value::blob(path), sql_value::blob("")});
    if (db_.run(file_, values_, &rows_) != sql_status::ok || rows_.count != 1) return false;
    take_identity(rows_, 0, into);
    if (!print_input(input_of(rows_, 0), path, "", into.records)) into.records.clear();
    return true;
}

bool catalogued_rows::find(std::string_view prefix, std::string_view first, std::string_view last,
                           std::vector<catalogued_file>& into, std::size_t& count) {
    count = 0;
    // Both bounds are included: "/a/" with "b.png" and "d.png" asks from "/a/b.png" to "/a/d.png".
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
    // For "/a/" the upper bound becomes "/a0", as '0' is the byte after '/'. A last byte of 0xFF
    // would wrap to zero and sort before the prefix, hence the refusal above.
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
    // `count` must be 0 on entry, as both callers make it: the second loop uses one index for
    // `into`, `paths_` and `inputs_`.
    inputs_.clear();
    paths_.resize(rows_.count);
    for (std::size_t row = 0; row < rows_.count; ++row) {
        // `into` grows but never shrinks, so its entries' strings keep their memory. After 300
        // files and then 12, it still has 300 entries, and only the first 12 are of this call.
        if (into.size() <= count) into.emplace_back();
        catalogued_file& file = into[count++];
        take_identity(rows_, row, file);
        db_.bytes_of(rows_.at(row, 7).value_or(std::string()), paths_[row]);
        // Both bounds begin with the prefix, so every path between them does too, and the cut
        // stays within the path.
        file.name.assign(std::string_view(paths_[row]).substr(prefix.size()));
        inputs_.push_back(input_of(rows_, row));
    }
    for (std::size_t at = 0; at < count; ++at) {
        // One file that fails does not end the loop; the others keep their records.
        if (!print_input(inputs_[at], paths_[at], "", into[at].records)) into[at].records.clear();
    }
    return true;
}

bool catalogued_rows::find_member(std::string_view path, std::string_view member_key,
                                  const file_identity& identity, std::int64_t& id,
                                  std::string& records) {
    values_.assign({sql_value::blob(path), sql_value::blob(member_key)});
    if (db_.run(member_, values_, &rows_) != sql_status::ok || rows_.count != 1) return false;
    catalogued_file row;
    // The size is not compared below: this column is the member's own size, the one its end record
    // gives, while `identity` is that of the file holding it.
    take_identity(rows_, 0, row);
    // Rewritten since, by a run that read the file as it is now or failed on it.
    if (row.identity.mtime_ns != identity.mtime_ns || row.identity.device != identity.device ||
        row.identity.inode != identity.inode)
        return false;
    // Set before the records are built, so `id` may have changed even when the result is false.
    id = row.id;
    return print_input(input_of(rows_, 0), path, member_key, records);
}

// Only reads what was stored; comparing the identity and depth with the present ones is left to
// the caller. A row with no member list counts as not found.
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
    // By now `identity` and `max_depth` are filled in, so they mean something to the caller only
    // when this gives true.
    return split_keyed(bytes_, members);
}

}  // namespace zorvane::catalog
