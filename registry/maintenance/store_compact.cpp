// Compaction: the log folded in and the file rewritten without free pages;
// and the longest lengths that deletions left unknown measured again, so that
// those keys answer from their rows alone again.

#include "base/status.h"
#include "maintenance/maintenance_connection.h"
#include "posix/registry_store.h"
#include "schema/schema_sql.h"

namespace keywright::registry {

LONG compact_store(const std::string& path, std::string& error)
{
    return guarded(
        [&]() -> LONG {
            sqlite::Connection db;
            if (const LONG status = open_store_file(path, true, db, error); status != ERROR_SUCCESS)
                return status;
            int rc = sqlite::exec(db.get(), schema_sql::measure_keys(schema_sql::keys_partly_measured));
            if (rc == SQLITE_OK)
                rc = sqlite::exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
            if (rc == SQLITE_OK)
                rc = sqlite::exec(db.get(), "VACUUM");
            if (rc == SQLITE_OK)
                rc = sqlite::exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
            return sqlite_outcome(rc, path, db.get(), error);
        },
        error);
}

}  // namespace keywright::registry
