/*
 * Maps SQLite result codes to registry statuses; final_status_from_sqlite builds on
 * status_from_sqlite, turning its two retry-only statuses into answers a caller can be given.
 */
#include "base/status.h"

#include <sqlite3.h>

namespace keywright::registry {

LONG status_from_sqlite(int rc)
{
    // Masking keeps the primary code, so an extended code such as SQLITE_BUSY_RECOVERY maps as
    // SQLITE_BUSY does.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
        return status_store_busy;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_CONSTRAINT:
        // Only the triggers' refusal to add below a deleted key raises one.
        return ERROR_KEY_DELETED;
    case SQLITE_READONLY:
        // The full extended code is compared, since only these three read-only cases settle by
        // waiting.
        switch (rc) {
        case SQLITE_READONLY_RECOVERY:
        case SQLITE_READONLY_CANTLOCK:
        case SQLITE_READONLY_CANTINIT:
            return status_store_settling;
        default:
            return ERROR_ACCESS_DENIED;
        }
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG final_status_from_sqlite(int rc)
{
    const LONG status = status_from_sqlite(rc);
    if (status == status_store_settling)
        return ERROR_ACCESS_DENIED;
    return status == status_store_busy ? ERROR_REGISTRY_IO_FAILED : status;
}

}  // namespace keywright::registry
