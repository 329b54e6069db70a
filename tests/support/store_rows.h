// Reads a store file directly, past the registry service, as any SQLite
// program could: for checks on the rows themselves.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keywright::testing {

// The numbers in the first row of `sql` on the store at `path`, read through
// a read-only connection of the caller's own (empty when `sql` has no row).
inline std::vector<std::int64_t> first_row(const std::string& path, const char* sql)
{
    std::vector<std::int64_t> numbers;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &query, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (sqlite3_step(query) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(query); ++column)
            numbers.push_back(sqlite3_column_int64(query, column));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return numbers;
}

}  // namespace keywright::testing
