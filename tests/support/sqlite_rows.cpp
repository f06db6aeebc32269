/*
 * Runs one SQL statement on a database opened read-only and returns its rows as strings; a failed
 * open or prepare becomes a row of text, so a test's comparison shows it.
 */
#include "support/sqlite_rows.h"

#include <sqlite3.h>

namespace zorvane::testing {

std::vector<std::string> sqlite_rows(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and that handle must still be
        // closed.
        sqlite3_close(db);
        return {"cannot open " + db_path};
    }
    // A run that still writes the catalogue holds its lock for a moment.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
    // A failed prepare leaves s null, so the error row is then the whole result.
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            if (c != 0) row += '|';
            const auto* text = sqlite3_column_text(s, c);
            row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

}  // namespace zorvane::testing
