// The one way the catalogue talks to its database, whichever engine holds it: prepared
// statements with bound values only, so a path or a member name is always data.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::catalog {

// A value bound to one parameter of a statement.
struct sql_value {
    enum class kind { null, integer, text, bytes };
    kind what = kind::null;
    std::int64_t integer = 0;
    std::string_view text{};  // text, or the bytes of a blob

    static sql_value none() { return {}; }
    static sql_value number(std::int64_t n) { return {kind::integer, n, {}}; }
    static sql_value number(std::uint64_t n) {
        return {kind::integer, static_cast<std::int64_t>(n), {}};
    }
    static sql_value string(std::string_view s) { return {kind::text, 0, s}; }
    static sql_value blob(std::string_view b) { return {kind::bytes, 0, b}; }
    static sql_value flag(bool b) { return {kind::integer, b ? 1 : 0, {}}; }
};

// The rows a statement gave, each column as its text (null as nothing). Kept and reused
// by its caller, so a query allocates only as its rows grow.
struct sql_rows {
    std::size_t columns = 0;
    std::vector<std::optional<std::string>> cells;  // row by row
    std::size_t count = 0;
    // Set by a caller that reads its whole numbers with number() and flag() alone: an
    // engine that holds them as numbers then keeps them so, in `numbers`, with an empty
    // text in their cell, instead of writing each as text to be read back.
    bool numbers_apart = false;
    std::vector<std::int64_t> numbers;  // as `cells`, where numbers_apart

    // A whole-number cell's value; 0 for null, or for a text that is not a number.
    std::int64_t number(std::size_t row, std::size_t column) const {
        const std::size_t at = row * columns + column;
        const std::optional<std::string>& cell = cells[at];
        if (!cell) return 0;
        if (cell->empty()) return numbers_apart && at < numbers.size() ? numbers[at] : 0;
        std::int64_t value = 0;
        std::from_chars(cell->data(), cell->data() + cell->size(), value);
        return value;
    }
    // A whole-number cell's value; nothing for null or for anything else it holds.
    std::optional<std::int64_t> integer(std::size_t row, std::size_t column) const {
        const std::size_t at = row * columns + column;
        const std::optional<std::string>& cell = cells[at];
        if (!cell) return std::nullopt;
        if (cell->empty()) {
            if (numbers_apart && at < numbers.size()) return numbers[at];
            return std::nullopt;
        }
        std::int64_t value = 0;
        const char* end = cell->data() + cell->size();
        const auto [stop, failure] = std::from_chars(cell->data(), end, value);
        if (failure != std::errc() || stop != end) return std::nullopt;
        return value;
    }
    // A boolean cell: 1 on SQLite, t on PostgreSQL.
    bool flag(std::size_t row, std::size_t column) const {
        const std::optional<std::string>& cell = cells[row * columns + column];
        if (cell && *cell == "t") return true;
        return number(row, column) != 0;
    }
    bool is_null(std::size_t row, std::size_t column) const {
        return !cells[row * columns + column];
    }

    void clear(std::size_t column_count) {
        columns = column_count;
        count = 0;
    }
    std::optional<std::string>& next_cell(std::size_t row, std::size_t column) {
        const std::size_t at = row * columns + column;
        if (cells.size() <= at) cells.resize(at + 1);
        return cells[at];
    }
    const std::optional<std::string>& at(std::size_t row, std::size_t column) const {
        return cells[row * columns + column];
    }
    std::optional<std::string>& cell(std::size_t row, std::size_t column) {
        return cells[row * columns + column];
    }
};

// Why a call failed: `busy` when another writer holds the database and the whole
// transaction may be tried again; `full` when the disk is.
enum class sql_status { ok, busy, failed };

class sql_connection {
  public:
    using statement = std::size_t;

    virtual ~sql_connection() = default;

    // Statements without parameters, one after another (the schema, a migration).
    virtual sql_status execute(std::string_view script) = 0;
    // A statement with `?` for each parameter, prepared once for the connection's life.
    virtual statement prepare(std::string_view sql) = 0;
    virtual sql_status run(statement which, const std::vector<sql_value>& values,
                           sql_rows* rows) = 0;

    // A transaction that takes the write lock at once, so two writers never deadlock.
    virtual sql_status begin_write() = 0;
    virtual sql_status commit() = 0;
    virtual void rollback() = 0;
    // A transaction for queries alone, on an engine where keeping one open across many
    // spares each its locking (holds_reads()); elsewhere a query needs none.
    virtual sql_status begin_read() { return sql_status::ok; }
    virtual bool holds_reads() const { return false; }
    // Inside begin_write(): holds off every other process that sets up the schema.
    virtual sql_status lock_schema() = 0;
    // A query of one parameter, a table's name, that gives a row when the table exists.
    virtual std::string_view table_query() const = 0;
    // Copies committed pages from a log into the database where the engine has one,
    // without waiting for any reader or writer; on a connection of its own.
    virtual void checkpoint() {}

    // Written after an INSERT, so that inserted_id() can tell the id of the row it put in.
    // SQLite knows the id without it, and would gather the returned rows in a table of
    // their own for every statement run.
    virtual std::string_view returning_id() const { return " RETURNING id"; }
    // The id of the row the last INSERT put in, from the rows it returned; -1 when it put
    // in none (a conflict left the row that was there).
    virtual std::int64_t inserted_id(const sql_rows& rows) const {
        if (rows.count != 1) return -1;
        return rows.integer(0, 0).value_or(-1);
    }

    // What went wrong last, in words that hold no password.
    virtual const std::string& error() const = 0;
    // The words the schema writes for the engine's own types.
    virtual std::string_view id_column() const = 0;
    virtual std::string_view bytes_type() const = 0;
    // Written after a table's definition where the engine can keep its rows in the order
    // of its key alone.
    virtual std::string_view compact_table() const { return ""; }
    // A byte-string cell as its bytes; an engine that gives them as text says so here.
    virtual void bytes_of(std::string_view cell, std::string& out) const { out.assign(cell); }
    // After rows were put into `table` with ids of their own, so that the next row's id
    // comes after theirs.
    virtual std::string ids_taken(std::string_view) const { return "SELECT 1"; }
    // The words that begin an insert which never stops halfway: SQLite then keeps no
    // journal of the statement's own.
    virtual std::string_view insert_whole() const { return "INSERT"; }
    // A query that gives a row when the database holds any table or view at all.
    virtual std::string_view any_table_query() const = 0;
    // A read transaction that sees the database as it is now for as long as it is open.
    virtual sql_status begin_snapshot() {
        const sql_status status = execute("BEGIN");
        return status == sql_status::ok ? execute("SELECT count(*) FROM schema_version") : status;
    }
};

}  // namespace zorvane::catalog
