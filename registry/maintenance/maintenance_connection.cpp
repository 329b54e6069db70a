#include "maintenance/maintenance_connection.h"

#include "base/status.h"
#include "schema/schema.h"
#include "schema/schema_sql.h"
#include "store/store_file.h"

#include <sys/stat.h>

namespace keywright::registry {
namespace {

// SQLite's busy handler: waits as a registry call does, each lock that SQLite
// waits for (`tries` 0 starts one) for as long as set_store_wait allows.
int wait_for_lock(void* /*unused*/, int tries)
{
    thread_local StoreWait wait;
    if (tries == 0)
        wait = StoreWait();
    return wait.next() ? 1 : 0;
}

}  // namespace

std::uint64_t file_size(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

LONG open_store_file(const std::string& path, bool write, sqlite::Connection& db, std::string& error, bool any_layout)
{
    if (path == ":memory:") {
        error = "an in-memory store has no file";
        return ERROR_INVALID_PARAMETER;
    }
    // Read as the service reads it: a store this process may not write is
    // opened so that nothing is created or changed beside it.
    StoreFileAccess access;
    if (const LONG status = choose_store_file_access(path, access, error); status != ERROR_SUCCESS)
        return status;
    if (write && access.read_only()) {
        error = path + ": this process may not write the store (or make the files beside it that writing needs)";
        return ERROR_ACCESS_DENIED;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(access.name.c_str(), &raw, access.flags, nullptr);
    db.reset(raw);
    std::int64_t app = 0, layout = 0;
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(raw, 1);
        // It is no registry call: it may wait inside SQLite.
        sqlite3_busy_handler(raw, wait_for_lock, nullptr);
        // The store's checks measure data as its triggers do.
        rc = schema_sql::add_functions(raw);
    }
    if (rc == SQLITE_OK)
        rc = schema_sql::read_number(raw, "PRAGMA application_id", app);
    if (rc == SQLITE_OK)
        rc = schema_sql::read_number(raw, "PRAGMA user_version", layout);
    if (rc != SQLITE_OK) {
        error = path + ": " + sqlite::error_message(raw, rc);
        return final_status_from_sqlite(rc);
    }
    if (app != schema_sql::application_id) {
        error = path + ": the file is not a Keywright registry store";
        return ERROR_REGISTRY_CORRUPT;
    }
    if (!any_layout && layout != store_layout) {
        error = path + ": the store has layout version " + std::to_string(layout) + " (this build's is " +
                std::to_string(store_layout) + "; opening it once for writing upgrades an older one)";
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_SUCCESS;
}

LONG sqlite_outcome(int rc, const std::string& path, sqlite3* db, std::string& error)
{
    if (rc == SQLITE_OK)
        return ERROR_SUCCESS;
    error = path + ": " + sqlite::error_message(db, rc);
    return final_status_from_sqlite(rc);
}

}  // namespace keywright::registry
