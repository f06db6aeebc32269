// SQLite through its C interface, statements prepared once and reset for each use.
#include "catalog/sqlite_connection.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "io/file_identity.h"
#include "platform/files.h"

namespace zorvane::catalog {
namespace {

// A writer that finds the database locked waits and tries again, with pauses that grow
// to a bound: eight processes each committing a file at a time take turns in
// milliseconds, and a long checkpoint only makes them wait longer.
constexpr int busy_wait_ms = 10 * 60 * 1000;

sql_status status_of(int code) {
    const int primary = code & 0xFF;
    if (primary == SQLITE_OK || primary == SQLITE_DONE || primary == SQLITE_ROW)
        return sql_status::ok;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return sql_status::busy;
    return sql_status::failed;
}

class sqlite_connection final : public sql_connection {
  public:
    explicit sqlite_connection(sqlite3* db) : db_(db) {}
    ~sqlite_connection() override {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        for (const auto& kept : kept_) sqlite3_finalize(kept.second);
        sqlite3_close_v2(db_);
    }
    sqlite_connection(const sqlite_connection&) = delete;
    sqlite_connection& operator=(const sqlite_connection&) = delete;

    sql_status execute(std::string_view script) override {
        if (script.size() <= kept_statement_length && script.find(';') == std::string_view::npos)
            return step_kept(script);
        const std::string text(script);
        char* message = nullptr;
        const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
        sqlite3_free(message);
        return note(code);
    }

    // Compiled at its first run: a run over an unchanged tree writes nothing, and would
    // otherwise compile every statement of the writer for nothing.
    statement prepare(std::string_view sql) override {
        statements_.push_back(nullptr);
        texts_.emplace_back(sql);
        return statements_.size() - 1;
    }

    sql_status run(statement which, const std::vector<sql_value>& values, sql_rows* rows) override {
        sqlite3_stmt* s = statements_[which];
        if (s == nullptr) {
            const std::string& sql = texts_[which];
            const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                                SQLITE_PREPARE_PERSISTENT, &s, nullptr);
            if (code != SQLITE_OK || s == nullptr) {
                sqlite3_finalize(s);
                const sql_status status = note(code);
                if (status == sql_status::ok) error_ = "a statement could not be prepared";
                return status == sql_status::busy ? status : sql_status::failed;
            }
            statements_[which] = s;
        }
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        for (std::size_t i = 0; i < values.size(); ++i) bind(s, static_cast<int>(i + 1), values[i]);
        const auto columns = static_cast<std::size_t>(sqlite3_column_count(s));
        if (rows != nullptr) rows->clear(columns);
        for (;;) {
            const int code = sqlite3_step(s);
            if (code == SQLITE_DONE) break;
            if (code != SQLITE_ROW) {
                const sql_status status = note(sqlite3_extended_errcode(db_));
                sqlite3_reset(s);
                return status == sql_status::ok ? sql_status::failed : status;
            }
            if (rows != nullptr) take_row(s, columns, *rows);
        }
        sqlite3_reset(s);
        return sql_status::ok;
    }

    sql_status begin_write() override { return execute("BEGIN IMMEDIATE"); }
    sql_status commit() override { return execute("COMMIT"); }
    sql_status begin_read() override { return execute("BEGIN DEFERRED"); }
    bool holds_reads() const override { return true; }
    void rollback() override {
        if (sqlite3_get_autocommit(db_) == 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    sql_status lock_schema() override { return sql_status::ok; }  // BEGIN IMMEDIATE did
    void checkpoint() override {
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    std::string_view table_query() const override {
        return "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?";
    }

    std::string_view returning_id() const override { return ""; }
    std::int64_t inserted_id(const sql_rows&) const override {
        return sqlite3_changes(db_) == 1 ? sqlite3_last_insert_rowid(db_) : -1;
    }

    const std::string& error() const override { return error_; }
    std::string_view id_column() const override { return "INTEGER PRIMARY KEY"; }
    std::string_view bytes_type() const override { return "BLOB"; }
    std::string_view compact_table() const override { return " WITHOUT ROWID"; }
    std::string_view insert_whole() const override { return "INSERT OR IGNORE"; }
    std::string_view any_table_query() const override {
        return "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' LIMIT 1";
    }

  private:
    // A statement of its own (a transaction's begin and end, a savepoint): prepared at its
    // first use and kept, since each input of a transaction takes a savepoint and gives it
    // back, and parsing them again each time cost more than the input's rows.
    sql_status step_kept(std::string_view sql) {
        sqlite3_stmt* s = nullptr;
        for (const auto& [text, prepared] : kept_)
            if (text == sql) s = prepared;
        if (s == nullptr) {
            const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                                SQLITE_PREPARE_PERSISTENT, &s, nullptr);
            if (code != SQLITE_OK) return note(code);
            kept_.emplace_back(std::string(sql), s);
        }
        const int code = sqlite3_step(s);
        sqlite3_reset(s);
        return code == SQLITE_DONE || code == SQLITE_ROW ? sql_status::ok : note(code);
    }

    static void bind(sqlite3_stmt* s, int at, const sql_value& v) {
        switch (v.what) {
            case sql_value::kind::null:
                sqlite3_bind_null(s, at);
                return;
            case sql_value::kind::integer:
                sqlite3_bind_int64(s, at, v.integer);
                return;
            case sql_value::kind::text:
                sqlite3_bind_text64(s, at, v.text.data(), v.text.size(), SQLITE_STATIC,
                                    SQLITE_UTF8);
                return;
            case sql_value::kind::bytes:
                sqlite3_bind_blob64(s, at, v.text.data(), v.text.size(), SQLITE_STATIC);
                return;
        }
    }

    static void take_row(sqlite3_stmt* s, std::size_t columns, sql_rows& rows) {
        if (rows.numbers_apart && rows.numbers.size() < (rows.count + 1) * columns)
            rows.numbers.resize((rows.count + 1) * columns);
        for (std::size_t c = 0; c < columns; ++c) {
            std::optional<std::string>& cell = rows.next_cell(rows.count, c);
            const int at = static_cast<int>(c);
            const int type = sqlite3_column_type(s, at);
            if (type == SQLITE_NULL) {
                cell.reset();
                continue;
            }
            if (rows.numbers_apart) {
                const std::size_t index = rows.count * columns + c;
                rows.numbers[index] = type == SQLITE_INTEGER ? sqlite3_column_int64(s, at) : 0;
                if (type == SQLITE_INTEGER) {
                    if (!cell) cell.emplace();
                    cell->clear();
                    continue;
                }
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, at));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, at));
            if (!cell) cell.emplace();
            cell->assign(text, size);
        }
        ++rows.count;
    }

    sql_status note(int code) {
        const sql_status status = status_of(code);
        if (status != sql_status::ok) error_ = sqlite3_errstr(code);
        if (status == sql_status::failed && (code & 0xFF) != SQLITE_FULL &&
            sqlite3_errmsg(db_) != nullptr)
            error_ = sqlite3_errmsg(db_);
        return status;
    }

    static constexpr std::size_t kept_statement_length = 64;

    sqlite3* db_;
    std::vector<sqlite3_stmt*> statements_;  // null until first run
    std::vector<std::string> texts_;
    std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
    std::string error_;
};

// SQLite counts every allocation under a lock of its own unless told not to: with a
// statement per image row, that lock was taken more often than any other of the run.
void count_no_allocations() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

constexpr std::int64_t most_log_bytes = 64 * 1024 * 1024;

std::int64_t page_size_of(sql_connection& connection) {
    sql_rows rows;
    rows.numbers_apart = true;
    const auto page_size = connection.prepare("PRAGMA page_size");
    if (connection.run(page_size, {}, &rows) != sql_status::ok || rows.count != 1) return 4096;
    const std::int64_t size = rows.number(0, 0);
    return size > 0 ? size : 4096;
}

std::unique_ptr<sql_connection> open_file(const std::string& path, int flags, std::string& error) {
    count_no_allocations();
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busy_wait_ms);
    sqlite3_extended_result_codes(db, 1);
    return std::make_unique<sqlite_connection>(db);
}

}  // namespace

std::unique_ptr<sql_connection> open_sqlite(const std::string& path, std::string& error) {
    std::unique_ptr<sql_connection> connection = open_sqlite_unset(path, error);
    if (!connection || !set_up_sqlite(*connection, error)) return nullptr;
    return connection;
}

std::unique_ptr<sql_connection> open_sqlite_unset(const std::string& path, std::string& error) {
    return open_file(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
}

bool set_up_sqlite(sql_connection& connection, std::string& error) {
    // In WAL a commit is whole or absent whatever kills the process; NORMAL leaves the
    // disk's flush to the checkpoints, so that a commit per input costs no fsync. A power
    // cut may take the last inputs back out, whole, and the next run catalogues them. A
    // new file is made with the same flushes: without them a power cut while the file
    // switches to WAL or takes its schema could leave a catalogue that no run can open.
    connection.execute("PRAGMA synchronous=NORMAL");
    // A new catalogue takes larger pages than SQLite's own: a first run writes its rows in
    // a quarter of the pages, each a frame of the log to write, sum and copy back, and in
    // B-trees of fewer levels. A catalogue that exists keeps the pages it has.
    connection.execute("PRAGMA page_size=16384");
    // WAL lets one process read while another commits; the journal's mode is kept in
    // the file, so setting it again is cheap. Another process may be creating it now.
    for (int attempt = 0;; ++attempt) {
        const sql_status status = connection.execute("PRAGMA journal_mode=WAL");
        if (status == sql_status::ok) break;
        if (status == sql_status::failed || attempt > 600) {
            error = connection.error();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A transaction of many inputs stays in memory until its commit instead of spilling
    // page by page into the log.
    connection.execute("PRAGMA cache_size=-8192");
    // The undo of one statement inside a transaction of many inputs (an update of an
    // input catalogued before) stays in memory: a temporary file for it costs a write per
    // page, and nothing in it outlives the transaction a crash takes back anyway.
    connection.execute("PRAGMA temp_store=MEMORY");
    // A checkpoint runs in the commit that lets the log pass this many pages, while the
    // records wait: a run over a tree rewrites the same index pages commit after commit,
    // and the default's thousand pages had it copy them back several times over. The log
    // stays bounded, to the same bytes whatever the catalogue's pages; closing the
    // catalogue checkpoints what is left once.
    const int pages = static_cast<int>(most_log_bytes / page_size_of(connection));
    connection.execute("PRAGMA wal_autocheckpoint=" + std::to_string(pages));
    return true;
}

// Its queries write nothing and sort nothing: it needs none of the writer's settings. It
// reads through a cache of its own rather than a map of the file, whose pages would count
// in the run's memory as the catalogue grows.
std::unique_ptr<sql_connection> open_sqlite_lookups(const std::string& path, std::string& error) {
    std::unique_ptr<sql_connection> connection = open_file(path, SQLITE_OPEN_READWRITE, error);
    if (connection) connection->execute("PRAGMA cache_size=-16384");
    return connection;
}

std::unique_ptr<sql_connection> open_sqlite_checkpoints(const std::string& path) {
    count_no_allocations();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    auto connection = std::make_unique<sqlite_connection>(db);
    connection->execute("PRAGMA synchronous=NORMAL");
    return connection;
}

}  // namespace zorvane::catalog
