// The SQL of the current store layout, and the few row operations that
// creating and upgrading a store make outside the store's own statements.
#pragma once

#include "base/store_types.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace keywright::registry::schema_sql {

// Marks a database as a Keywright store ("KWRG").
inline constexpr std::int64_t application_id = 0x4B575247;

// The time now as a FILETIME (100-nanosecond steps since 1601), in SQL.
inline constexpr std::string_view now = "CAST((julianday('now') - 2305813.5) * 864000000000 AS INTEGER)";

// A key's row: its parent (?1), name (?2), folded name (?3) and, when bound,
// its id (?4; else SQLite picks one), written now. The one way keys are made.
std::string insert_key();
// The child of a key (?1) with a folded name (?2).
inline constexpr std::string_view select_child = "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2";

// The tables under a name of the caller's choice, and their indexes.
std::string keys_table(std::string_view name);
std::string values_table(std::string_view name);
inline constexpr std::string_view keys_index = "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);\n";
inline constexpr std::string_view values_index = "CREATE UNIQUE INDEX vals_by_key ON vals(key, fold);\n";
// The triggers that keep the tables consistent, and their names.
std::string triggers();
inline constexpr std::string_view trigger_names[] = {"vals_need_key", "keys_need_parent", "vals_inserted",
                                                     "vals_deleted",  "keys_inserted",    "keys_deleted"};

// The first column of the first row of `sql`. SQLite result codes.
int read_number(sqlite3* db, std::string_view sql, std::int64_t& out);

// The key at `path` below `root`: made, with the keys missing above it (with
// the time now), when `create`; else 0 when it is missing.
int find_path(sqlite3* db, KeyId root, std::string_view path, bool create, KeyId& id);

// Makes whichever standard keys are missing.
int make_standard_keys(sqlite3* db);

// The full path of a key, for people ("?" where the rows do not tell).
std::string key_path(sqlite3* db, KeyId key);

}  // namespace keywright::registry::schema_sql
