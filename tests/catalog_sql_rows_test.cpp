// The rows an SQLite connection gives: whole numbers read the same whether the engine
// keeps them as numbers or as text, through rows reused from one query to the next, and
// statements that compile when they first run.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "catalog/sql_connection.h"
#include "catalog/sqlite_connection.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

using catalog::sql_connection;
using catalog::sql_rows;
using catalog::sql_status;
using catalog::sql_value;

struct cell_case {
    const char* value;  // as SQL
    std::int64_t number;
    bool null;
    bool flag;
};

// In this order, so that each kind of cell follows each other in one column.
const std::vector<cell_case> cell_cases = {
    {"0", 0, false, false},
    {"1", 1, false, true},
    {"'42'", 42, false, true},
    {"-1", -1, false, true},
    {"NULL", 0, true, false},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), false, true},
    {"''", 0, false, false},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), false, true},
    {"'t'", 0, false, true},  // PostgreSQL's true
    {"1700000000123456789", 1700000000123456789, false, true},
    {"'f'", 0, false, false},
    {"7", 7, false, true},
};

std::unique_ptr<sql_connection> cells_table(const testing::temp_dir& dir) {
    std::string error;
    std::unique_ptr<sql_connection> db = catalog::open_sqlite(dir.file("c.db"), error);
    EXPECT_TRUE(db) << error;
    if (!db) return nullptr;
    std::string script = "CREATE TABLE cells (at INTEGER PRIMARY KEY, v);";
    for (std::size_t at = 0; at < cell_cases.size(); ++at)
        script +=
            "INSERT INTO cells VALUES (" + std::to_string(at) + ", " + cell_cases[at].value + ");";
    EXPECT_EQ(db->execute(script), sql_status::ok) << db->error();
    return db;
}

TEST(SqliteRows, AWholeNumberReadsTheSameKeptAsANumberOrAsText) {
    testing::temp_dir dir;
    const std::unique_ptr<sql_connection> db = cells_table(dir);
    ASSERT_TRUE(db);
    const auto all = db->prepare("SELECT v, at FROM cells ORDER BY at");
    const auto one = db->prepare("SELECT v, at FROM cells WHERE at = ?");
    for (const bool apart : {false, true}) {
        sql_rows rows;
        rows.numbers_apart = apart;
        // Twice through the same rows: what the first query left must not show.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(db->run(all, {}, &rows), sql_status::ok) << db->error();
            ASSERT_EQ(rows.count, cell_cases.size());
            for (std::size_t at = 0; at < cell_cases.size(); ++at) {
                const cell_case& expected = cell_cases[at];
                EXPECT_EQ(rows.number(at, 0), expected.number) << expected.value << apart;
                EXPECT_EQ(rows.is_null(at, 0), expected.null) << expected.value << apart;
                EXPECT_EQ(rows.flag(at, 0), expected.flag) << expected.value << apart;
                EXPECT_EQ(rows.number(at, 1), static_cast<std::int64_t>(at));
            }
        }
        // A query of one row after one of many: the row is read, not the first of before.
        for (std::size_t at = cell_cases.size(); at-- > 0;) {
            ASSERT_EQ(db->run(one, {sql_value::number(static_cast<std::uint64_t>(at))}, &rows),
                      sql_status::ok);
            ASSERT_EQ(rows.count, 1u);
            EXPECT_EQ(rows.number(0, 0), cell_cases[at].number) << cell_cases[at].value << apart;
            EXPECT_EQ(rows.is_null(0, 0), cell_cases[at].null) << cell_cases[at].value << apart;
        }
    }
}

// Callers that read a number's text still find it there, unless they asked otherwise.
TEST(SqliteRows, AWholeNumberKeepsItsTextForCallersThatReadText) {
    testing::temp_dir dir;
    const std::unique_ptr<sql_connection> db = cells_table(dir);
    ASSERT_TRUE(db);
    sql_rows rows;
    ASSERT_EQ(
        db->run(db->prepare("SELECT v FROM cells WHERE at IN (3, 5, 9) ORDER BY at"), {}, &rows),
        sql_status::ok);
    ASSERT_EQ(rows.count, 3u);
    EXPECT_EQ(rows.at(0, 0), std::optional<std::string>("-1"));
    EXPECT_EQ(rows.at(1, 0), std::optional<std::string>("9223372036854775807"));
    EXPECT_EQ(rows.at(2, 0), std::optional<std::string>("1700000000123456789"));
}

TEST(SqliteConnection, AStatementCompilesWhenItFirstRuns) {
    testing::temp_dir dir;
    std::string error;
    const std::unique_ptr<sql_connection> db = catalog::open_sqlite(dir.file("c.db"), error);
    ASSERT_TRUE(db) << error;
    // Prepared before its table exists, as a writer's statements are before a new
    // catalogue takes its schema.
    const auto count = db->prepare("SELECT count(*) FROM later");
    const auto broken = db->prepare("SELEC 1");
    ASSERT_EQ(db->execute("CREATE TABLE later (x); INSERT INTO later VALUES (1), (2);"),
              sql_status::ok);
    sql_rows rows;
    ASSERT_EQ(db->run(count, {}, &rows), sql_status::ok) << db->error();
    EXPECT_EQ(rows.number(0, 0), 2);
    // A statement that cannot compile fails each time it is run, with the reason.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(db->run(broken, {}, &rows), sql_status::failed);
        EXPECT_NE(db->error().find("syntax error"), std::string::npos) << db->error();
    }
    ASSERT_EQ(db->run(count, {}, &rows), sql_status::ok) << db->error();
    EXPECT_EQ(rows.number(0, 0), 2);
}

}  // namespace
}  // namespace zorvane
