// What a store file holds: its size, layout, keys and values.

#include "base/status.h"
#include "maintenance/maintenance_connection.h"
#include "posix/registry_store.h"
#include "schema/schema_sql.h"
#include "store/store_file.h"

namespace keywright::registry {

StoreFileSizes store_file_sizes(const std::string& path)
{
    return StoreFileSizes{file_size(path), file_size(path + "-wal")};
}

LONG store_info(const std::string& path, StoreInfo& info, std::string& error)
{
    return guarded(
        [&]() -> LONG {
            sqlite::Connection db;
            if (const LONG status = open_store_file(path, false, db, error, true); status != ERROR_SUCCESS)
                return status;
            // Cleared first, so no field from an earlier use of `info` survives; if a read below
            // fails, `info` keeps only what was filled before it.
            info = StoreInfo{};
            info.path = path;
            const StoreFileSizes sizes = store_file_sizes(path);
            // Counts the log too, since pages written to it but not yet checkpointed are part of
            // what the store occupies on disk.
            info.bytes = sizes.file_bytes + sizes.wal_bytes;
            info.read_only = !may_write_store_file(path);
            std::int64_t keys = 0, values = 0;
            // Each read runs only after the one before succeeded, so the first failing result code
            // is the one reported.
            int rc = schema_sql::read_number(db.get(), "PRAGMA user_version", info.layout);
            if (rc == SQLITE_OK)
                rc = schema_sql::read_number(db.get(), "SELECT count(*) FROM keys", keys);
            if (rc == SQLITE_OK)
                rc = schema_sql::read_number(db.get(), "SELECT count(*) FROM vals", values);
            if (rc != SQLITE_OK)
                return sqlite_outcome(rc, path, db.get(), error);
            // count(*) is never negative, so the casts to unsigned keep the value.
            info.keys = static_cast<std::uint64_t>(keys);
            info.values = static_cast<std::uint64_t>(values);
            return ERROR_SUCCESS;
        },
        error);
}

}  // namespace keywright::registry
