// The prepared statements of one store connection, made once when it opens
// and finalized before it closes (a statement left over would keep the
// connection, and its file locks, alive).
#pragma once

#include "base/sqlite.h"
#include "store/listing.h"

namespace keywright::registry {

struct Statements {
    sqlite::Statement begin, begin_reading, commit, rollback, savepoint, release, rollback_to;
    sqlite::Statement read_key, key_measures, longest_subkey, value_measures, value_times, measure_unknown, find_child,
        insert_key, has_subkeys, delete_key;
    sqlite::Statement query_value, query_value_and_key, update_value, upsert_value, delete_value;
    ListingStatements subkey_listing, value_listing;

    // SQLITE_OK, or the first failure.
    int prepare(sqlite3* db);
};

}  // namespace keywright::registry
