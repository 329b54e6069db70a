// The SQL of the current store layout, and the few row operations that
// creating and upgrading a store make outside the store's own statements.
#pragma once

#include "base/store_types.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What a key row keeps of what it holds, so that RegQueryInfoKeyA reads one
// row: the number of its subkeys (value_count counts its values), and the
// longest subkey name, value name (in UTF-16 code units) and data (in bytes,
// as data_size() measures it). A longest length may be NULL: unknown, to be
// measured by walking the key (see triggers()).
inline constexpr std::string_view measure_columns[] = {
    "subkey_count INTEGER NOT NULL DEFAULT 0",
    "longest_subkey INTEGER DEFAULT 0",
    "longest_value_name INTEGER DEFAULT 0",
    "longest_data INTEGER DEFAULT 0",
};

// The size of a value's data as the registry reports it, in SQL, for the
// value row `row` (NEW, OLD or a table's alias): text in UTF-16, as the
// Windows registry keeps it; other data by its length alone, which SQLite
// knows without reading the data.
std::string data_size(std::string_view row);
inline constexpr std::string_view utf16_size_function = "keywright_utf16_size";
// Makes the SQL function that data_size() calls. Every connection that writes
// a store needs it (the triggers call it). SQLite result codes.
int add_functions(sqlite3* db);
// Each measure column, and the walk (an SQL expression) that measures it for
// the key whose id is the SQL expression `key`.
std::vector<std::pair<std::string_view, std::string>> measure_walks(std::string_view key);
// Sets the measures of every key (or of those `which`, an SQL WHERE clause,
// selects) from its subkeys and values.
std::string measure_keys(std::string_view which = "");
// The keys some of whose longest lengths are unknown.
inline constexpr std::string_view keys_partly_measured =
    " WHERE longest_subkey IS NULL OR longest_value_name IS NULL OR longest_data IS NULL";
// Measures the unknown longest lengths of the key whose id is bound as ?1,
// and leaves the known ones as they are: no write when none is unknown.
std::string measure_unknown();

// The tables under a name of the caller's choice, and their indexes.
std::string keys_table(std::string_view name);
std::string values_table(std::string_view name);
inline constexpr std::string_view keys_index = "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);\n";
inline constexpr std::string_view values_index = "CREATE UNIQUE INDEX vals_by_key ON vals(key, fold);\n";
// The triggers that keep the tables consistent, and their names.
std::string triggers();
inline constexpr std::string_view trigger_names[] = {"vals_need_key",  "keys_need_parent", "vals_inserted",
                                                     "vals_rewritten", "vals_deleted",     "keys_inserted",
                                                     "keys_deleted"};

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
