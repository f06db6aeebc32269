// PostgreSQL through libpq: statements prepared on the server once per connection, their
// values sent apart from their text.
#include "catalog/postgres_connection.h"

#include <cstring>

#include "catalog/known_passwords.h"
#include "catalog/libpq_library.h"

namespace zorvane::catalog {
namespace {

// `?` in the catalogue's statements are parameters: they hold no quoted text.
std::string numbered_parameters(std::string_view sql) {
    // "a = ? AND b = ?" becomes "a = $1 AND b = $2", the form PostgreSQL's own parameters take.
    std::string out;
    int n = 0;
    for (const char c : sql) {
        if (c != '?') {
            out.push_back(c);
            continue;
        }
        out += '$';
        out += std::to_string(++n);
    }
    return out;
}

bool is_retryable(const libpq_functions& pq, const PGresult* result) {
    // Null when the error did not come from the server, as with a lost connection; that counts as
    // a plain failure and not as one to retry.
    const char* state = pq.result_error_field(result, PG_DIAG_SQLSTATE);
    if (state == nullptr) return false;
    // Serialization failure, deadlock: the transaction may run again.
    return std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0;
}

// libpq's last message on `conn`, without a password and without its line end.
std::string message_of(const libpq_functions& pq, const PGconn* conn,
                       const known_passwords& passwords) {
    // Masked in a copy, since the text itself belongs to the connection and the next libpq call on
    // it may change it.
    std::string message = passwords.masked(pq.error_message(conn));
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
}

// Works on a connection that failed as well, which is when a message most needs masking.
// PQconninfo returns the options actually in use, in an array that ends at a null keyword and has
// to be given back with PQconninfoFree.
void add_used_passwords(const libpq_functions& pq, PGconn* conn, known_passwords& passwords) {
    if (const char* used = pq.pass(conn)) passwords.add(used);
    PQconninfoOption* options = pq.conninfo(conn);
    if (options == nullptr) return;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        if (std::strcmp(o->keyword, "password") == 0) passwords.add(o->val);
        if (std::strcmp(o->keyword, "passfile") == 0) passwords.add_password_file(o->val);
    }
    pq.conninfo_free(options);
}

// Owns one libpq connection and runs the catalogue's statements on it. Each PGresult goes through
// note, which turns it into a status and keeps the masked message, and is then cleared by the
// method that asked for it. As there is one connection and one set of parameter buffers, calls
// must not overlap.
class postgres_connection final : public sql_connection {
  public:
    postgres_connection(const libpq_functions& pq, PGconn* conn, known_passwords passwords)
        : pq_(pq), conn_(conn), passwords_(std::move(passwords)) {}
    // The connection is closed here and nowhere else once the object holds it, which is why
    // copying is deleted: two copies would finish it twice.
    ~postgres_connection() override { pq_.finish(conn_); }
    postgres_connection(const postgres_connection&) = delete;
    postgres_connection& operator=(const postgres_connection&) = delete;

    sql_status execute(std::string_view script) override {
        const std::string text(script);
        // PQexec takes several statements in one string, stops at the first that fails and returns
        // only the last result, so one status stands for the whole script.
        PGresult* result = pq_.exec(conn_, text.c_str());
        const sql_status status = note(result);
        pq_.clear(result);
        return status;
    }

    // Nothing is sent yet: the statement gets a number, a name and its rewritten text, and the
    // first run prepares it on the server. An error in the SQL therefore shows up in run.
    statement prepare(std::string_view sql) override {
        const statement which = names_.size();
        names_.push_back("zorvane_" + std::to_string(which));
        texts_.push_back(numbered_parameters(sql));
        prepared_.push_back(false);
        return which;
    }

    sql_status run(statement which, const std::vector<sql_value>& values, sql_rows* rows) override {
        // A statement that fails to prepare stays unmarked and is tried again at the next run. One
        // that succeeds lasts for the session, even if the transaction around it is rolled back,
        // so the mark need not be undone.
        if (!prepared_[which]) {
            // No parameter types are given, so the server infers each from where it stands in the
            // statement.
            PGresult* made = pq_.prepare(conn_, names_[which].c_str(), texts_[which].c_str(),
                                         static_cast<int>(values.size()), nullptr);
            const sql_status status = note(made);
            pq_.clear(made);
            if (status != sql_status::ok) return status;
            prepared_[which] = true;
        }
        params_.clear();
        lengths_.clear();
        formats_.clear();
        // Sized before the loop, because params_ points into these strings: growing the vector
        // while parameters are added could move them and leave the pointers dangling.
        numbers_.resize(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) add_parameter(i, values[i]);
        PGresult* result =
            pq_.exec_prepared(conn_, names_[which].c_str(), static_cast<int>(values.size()),
                              params_.data(), lengths_.data(), formats_.data(), 0);
        // The status has to be taken before the clear below, since note reads the SQLSTATE out of
        // the result.
        const sql_status status = note(result);
        if (status == sql_status::ok && rows != nullptr) take_rows(result, *rows);
        pq_.clear(result);
        return status;
    }

    // Writers take turns, as on SQLite: two that counted the same images in another order
    // would otherwise deadlock, and a transaction's inputs are not kept to be run again.
    sql_status begin_write() override {
        // The lock belongs to the transaction, so COMMIT or ROLLBACK releases it and there is no
        // unlock call. If BEGIN works but the lock does not, the transaction is still open and
        // needs rollback.
        const sql_status status = execute("BEGIN");
        return status == sql_status::ok ? execute("SELECT pg_advisory_xact_lock(7306522)") : status;
    }
    sql_status commit() override { return execute("COMMIT"); }
    void rollback() override {
        // Outside a transaction ROLLBACK would only draw a warning. One that succeeds leaves
        // error_ alone, so the reason for the rollback can still be read afterwards.
        if (pq_.transaction_status(conn_) != PQTRANS_IDLE) execute("ROLLBACK");
    }

    sql_status lock_schema() override {
        // Any fixed number: every zorvane that sets up a schema takes this one.
        return execute("SELECT pg_advisory_xact_lock(7306521)");
    }
    std::string_view table_query() const override {
        return "SELECT table_name FROM information_schema.tables "
               "WHERE table_schema = current_schema() AND table_name::text = ?";
    }

    const std::string& error() const override { return error_; }
    std::string_view id_column() const override {
        // BY DEFAULT, not ALWAYS, lets a row be inserted with an id of its own, as the migration
        // does when it copies old rows; ids_taken then moves the sequence past them.
        return "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
    }
    std::string_view bytes_type() const override { return "BYTEA"; }
    // Results come as text, where a byte string is \x and two hex digits a byte.
    void bytes_of(std::string_view cell, std::string& out) const override {
        out.clear();
        if (cell.substr(0, 2) != "\\x") {
            out.assign(cell);
            return;
        }
        // Setting bit 0x20 makes a letter lower case, so both cases work: "\x4A" gives 4 * 16 + 10
        // = 74, the byte J.
        const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        for (std::size_t at = 2; at + 1 < cell.size(); at += 2)
            out.push_back(static_cast<char>(digit(cell[at]) * 16 + digit(cell[at + 1])));
    }
    std::string_view any_table_query() const override {
        return "SELECT table_name FROM information_schema.tables "
               "WHERE table_schema = current_schema() LIMIT 1";
    }
    sql_status begin_snapshot() override {
        // REPEATABLE READ fixes its snapshot at the first query and not at BEGIN, so the count is
        // there to take it now; its result is not used.
        const sql_status status = execute("BEGIN ISOLATION LEVEL REPEATABLE READ");
        return status == sql_status::ok ? execute("SELECT count(*) FROM schema_version") : status;
    }
    std::string ids_taken(std::string_view table) const override {
        // Rows put in with their own ids do not advance the sequence. With false as the last
        // argument the value set is the next one given out: 42 after a highest id of 41, 1 for an
        // empty table. The table's name goes into the text as it stands, so it must be a plain
        // identifier.
        const std::string name(table);
        return "SELECT setval(pg_get_serial_sequence('" + name +
               "', 'id'), "
               "coalesce(max(id), 0) + 1, false) FROM " +
               name;
    }

  private:
    void add_parameter(std::size_t i, const sql_value& v) {
        switch (v.what) {
            case sql_value::kind::null:
                params_.push_back(nullptr);
                lengths_.push_back(0);
                formats_.push_back(0);
                return;
            case sql_value::kind::integer:
                // Sent as decimal text, which the server reads as whatever integer type it
                // inferred; a binary integer would have to match that type's width. The length is
                // ignored for text format and for null.
                numbers_[i] = std::to_string(v.integer);
                params_.push_back(numbers_[i].c_str());
                lengths_.push_back(0);
                formats_.push_back(0);
                return;
            case sql_value::kind::text:
                // Text parameters go as binary too: their bytes exactly, no NUL needed.
            case sql_value::kind::bytes:
                // Points at the caller's bytes without copying them, so the values must outlive
                // the call to run.
                params_.push_back(v.text.data());
                lengths_.push_back(static_cast<int>(v.text.size()));
                formats_.push_back(1);
                return;
        }
    }

    void take_rows(const PGresult* result, sql_rows& rows) const {
        const auto columns = static_cast<std::size_t>(pq_.nfields(result));
        rows.clear(columns);
        const int count = pq_.ntuples(result);
        for (int r = 0; r < count; ++r) {
            for (std::size_t c = 0; c < columns; ++c) {
                // rows.count is the row being filled until its last cell is in. A cell that
                // already holds a string is assigned over, which lets its memory be reused from
                // one result to the next.
                std::optional<std::string>& cell = rows.next_cell(rows.count, c);
                const int at = static_cast<int>(c);
                if (pq_.getisnull(result, r, at) != 0) {
                    cell.reset();
                    continue;
                }
                if (!cell) cell.emplace();
                cell->assign(pq_.getvalue(result, r, at),
                             static_cast<std::size_t>(pq_.getlength(result, r, at)));
            }
            ++rows.count;
        }
    }

    sql_status note(const PGresult* result) {
        const ExecStatusType got = pq_.result_status(result);
        // Any other status is an error, a null result included: libpq reports that as a fatal
        // error with no SQLSTATE, so it ends as failed.
        if (got == PGRES_COMMAND_OK || got == PGRES_TUPLES_OK) return sql_status::ok;
        error_ = message_of(pq_, conn_, passwords_);
        return is_retryable(pq_, result) ? sql_status::busy : sql_status::failed;
    }

    // A copy of the pointers, which stay valid because the library is never unloaded.
    libpq_functions pq_;
    PGconn* conn_;
    known_passwords passwords_;
    std::string error_;
    // names_, texts_ and prepared_ run in parallel, indexed by the number prepare returned.
    std::vector<std::string> names_;
    std::vector<std::string> texts_;
    std::vector<bool> prepared_;
    // Scratch space for one run, kept as members to save allocating it each time; the pointers
    // mean nothing once run has returned.
    std::vector<const char*> params_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
    std::vector<std::string> numbers_;
};

}  // namespace

// The URI's own passwords are collected before connecting and those libpq found right after, so
// both are known before the first server message is copied into error.
std::unique_ptr<sql_connection> open_postgres(const std::string& uri, std::string& error) {
    known_passwords passwords(uri);
    libpq_functions pq;
    if (!load_libpq(pq, error)) return nullptr;
    // Null only when libpq could not allocate the connection. A refused connection still gives an
    // object, which holds the message and must be finished.
    PGconn* conn = pq.connectdb(uri_for_libpq(uri).c_str());
    if (conn == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    // What libpq took from the environment, a service file or the password file is known
    // from here on, whether or not the server let it in.
    add_used_passwords(pq, conn, passwords);
    if (pq.status(conn) != CONNECTION_OK) {
        error = message_of(pq, conn, passwords);
        pq.finish(conn);
        return nullptr;
    }
    auto connection = std::make_unique<postgres_connection>(pq, conn, std::move(passwords));
    // Notices ("relation already exists, skipping") are nobody's business on stderr.
    pq.set_notice_processor(
        conn, [](void*, const char*) {}, nullptr);
    // The status is not looked at: if the server refuses this, it only sends more notices, which
    // the processor above drops.
    connection->execute("SET client_min_messages = warning");
    return connection;
}

}  // namespace zorvane::catalog
