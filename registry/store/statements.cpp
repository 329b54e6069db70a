#include "store/statements.h"

#include "schema/schema_sql.h"

#include "store/read_cache.h"

#include <string>
#include <utility>

namespace keywright::registry {

int Statements::prepare(sqlite3* db)
{
    // A key's last-write time is the latest of its own and its values'.
    const std::string subkey_columns =
        "SELECT k.name, k.fold, CASE WHEN k.value_count = 0 THEN k.mtime ELSE max(k.mtime, (SELECT max(v.mtime) "
        "FROM vals v WHERE v.key = k.id)) END FROM keys k WHERE k.parent = ?1";
    // Data comes with the listing up to the size the cache keeps; larger data
    // is read when it is asked for, and the column holds its size instead (an
    // integer: data is always stored as a blob). One column for both keeps
    // the step of each row short: a listing's time is mostly SQLite's rows.
    const std::string value_columns =
        "SELECT name, fold, type, CASE WHEN length(data) <= " + std::to_string(ReadCache::largest_value) +
        " THEN data ELSE length(data) END FROM vals WHERE key = ?1";
    // Writes are stamped with the time in SQL, as the triggers stamp keys.
    const std::string now(schema_sql::now);
    const std::pair<sqlite::Statement*, std::string> statements[] = {
        {&begin, "BEGIN IMMEDIATE"},
        {&begin_reading, "BEGIN"},
        {&commit, "COMMIT"},
        {&rollback, "ROLLBACK"},
        {&savepoint, "SAVEPOINT write"},
        {&release, "RELEASE write"},
        {&rollback_to, "ROLLBACK TO write"},
        {&read_key, "SELECT gen, parent, value_count FROM keys WHERE id = ?1"},
        {&key_measures, "SELECT mtime, value_count, subkey_count, longest_subkey, longest_value_name, longest_data "
                        "FROM keys WHERE id = ?1"},
        // The walks for what the key row does not know. A fold has two bytes
        // for each UTF-16 code unit of its name.
        {&longest_subkey, "SELECT ifnull(max(length(fold)), 0) / 2 FROM keys WHERE parent = ?1"},
        {&value_measures, "SELECT ifnull(max(length(fold)), 0) / 2, ifnull(max(" + schema_sql::data_size("vals") +
                              "), 0), max(mtime) FROM vals WHERE key = ?1"},
        {&value_times, "SELECT max(mtime) FROM vals WHERE key = ?1"},
        {&measure_unknown, schema_sql::measure_unknown()},
        {&find_child, std::string(schema_sql::select_child)},
        {&insert_key, schema_sql::insert_key()},
        {&has_subkeys, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"},
        {&delete_key, "DELETE FROM keys WHERE id = ?1"},
        {&query_value, "SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND "
                       "v.fold = ?2 WHERE k.id = ?1"},
        // The same with the key's row (as read_key reads it), for a first miss.
        {&query_value_and_key, "SELECT v.type, v.data, k.gen, k.parent, k.value_count FROM keys k LEFT JOIN vals v "
                               "ON v.key = k.id AND v.fold = ?2 WHERE k.id = ?1"},
        {&update_value, "UPDATE vals SET type = ?3, mtime = " + now + ", data = ?5 WHERE key = ?1 AND fold = ?2"},
        {&upsert_value, "INSERT INTO vals(key, name, fold, type, mtime, data) VALUES (?1, ?2, ?3, ?4, " + now +
                            ", ?6) "
                            "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, mtime = excluded.mtime, "
                            "data = excluded.data"},
        {&delete_value, "DELETE FROM vals WHERE key = ?1 AND fold = ?2"},
        {&subkey_listing.by_offset, subkey_columns + " ORDER BY k.fold LIMIT ?3 OFFSET ?2"},
        {&subkey_listing.from_name, subkey_columns + " AND k.fold >= ?2 ORDER BY k.fold LIMIT ?3"},
        {&subkey_listing.past_name, subkey_columns + " AND k.fold > ?2 ORDER BY k.fold LIMIT ?3"},
        {&value_listing.by_offset, value_columns + " ORDER BY fold LIMIT ?3 OFFSET ?2"},
        {&value_listing.from_name, value_columns + " AND fold >= ?2 ORDER BY fold LIMIT ?3"},
        {&value_listing.past_name, value_columns + " AND fold > ?2 ORDER BY fold LIMIT ?3"},
    };
    for (const auto& [statement, sql] : statements) {
        if (const int rc = statement->prepare(db, sql); rc != SQLITE_OK)
            return rc;
    }
    value_listing.values = true;
    return SQLITE_OK;
}

}  // namespace keywright::registry
