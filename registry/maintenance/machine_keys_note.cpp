// What a user's store holds below HKEY_LOCAL_MACHINE of its own, which the
// machine store hides once it exists: told once for each machine store, the
// telling recorded in the user's store (table told_notes).

#include "base/status.h"
#include "common/standard_keys.h"
#include "maintenance/maintenance_connection.h"
#include "posix/registry_store.h"
#include "schema/schema.h"
#include "schema/schema_sql.h"
#include "store/store_file.h"

#include <algorithm>
#include <string>

namespace keywright::registry {
namespace {

// The keys below HKEY_LOCAL_MACHINE, and the values in it and below it.
const std::string keys_below_machine =
    "WITH RECURSIVE below(id) AS (SELECT id FROM keys WHERE parent = " + std::to_string(local_machine_key) +
    " UNION ALL SELECT keys.id FROM keys JOIN below ON keys.parent = below.id) ";

std::string counted(std::int64_t count, const std::string& thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Records that `note` was told; false when it had been already (or, in a
// store this process may not write, when it cannot be recorded: it is then
// not told at all rather than at every run).
int record_telling(sqlite3* db, const std::string& note, bool& first)
{
    first = false;
    int rc = sqlite::exec(db, "CREATE TABLE IF NOT EXISTS told_notes(note TEXT PRIMARY KEY)");
    sqlite::Statement insert;
    if (rc == SQLITE_OK)
        rc = insert.prepare(db, "INSERT OR IGNORE INTO told_notes VALUES (?1)");
    if (rc != SQLITE_OK)
        return rc;
    insert.bind_text(1, note);
    rc = insert.execute();
    first = rc == SQLITE_OK && sqlite3_changes(db) == 1;
    return rc;
}

}  // namespace

LONG machine_keys_note(const std::string& user_store, const std::string& machine_store, std::string& note,
                       std::string& error)
{
    note.clear();
    return guarded(
        [&]() -> LONG {
            if (user_store == ":memory:" || !may_write_store_file(user_store))
                return ERROR_SUCCESS;
            sqlite::Connection db;
            if (const LONG status = open_store_file(user_store, true, db, error); status != ERROR_SUCCESS)
                return status;
            std::int64_t keys = 0, values = 0;
            int rc = schema_sql::read_number(db.get(), keys_below_machine + "SELECT count(*) FROM below", keys);
            if (rc == SQLITE_OK)
                rc = schema_sql::read_number(db.get(),
                                             keys_below_machine + "SELECT count(*) FROM vals WHERE key = " +
                                                 std::to_string(local_machine_key) + " OR key IN below",
                                             values);
            if (rc != SQLITE_OK)
                return sqlite_outcome(rc, user_store, db.get(), error);
            // The standard keys below it are in every store.
            keys -= std::count_if(standard_key_paths.begin(), standard_key_paths.end(),
                                  [](const StandardKeyPath& key) { return key.root == StandardRoot::local_machine; });
            if (keys <= 0 && values == 0)
                return ERROR_SUCCESS;
            bool first = false;
            if (rc = record_telling(db.get(), "machine keys hidden by " + machine_store, first); rc != SQLITE_OK)
                return sqlite_outcome(rc, user_store, db.get(), error);
            // store move-machine-keys moves the caller's own keys, into a
            // machine store the caller may write: others hand theirs to
            // its owner in a file.
            const std::string to_file = "keywright --machine-store /nonexistent export HKLM FILE writes them to a file";
            if (first)
                note = "HKEY_LOCAL_MACHINE is the machine store's now (" + machine_store + "): the " +
                       counted(std::max<std::int64_t>(keys, 0), "key") + " and " + counted(values, "value") + " that " +
                       user_store + " holds below it are kept there but no longer shown (" +
                       (may_write_store_file(machine_store)
                            ? "keywright store move-machine-keys moves them into the machine store; " + to_file
                            : to_file + ", which the machine store's owner may import into it") +
                       ")";
            return ERROR_SUCCESS;
        },
        error);
}

}  // namespace keywright::registry
