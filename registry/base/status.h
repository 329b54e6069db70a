// Registry statuses for what SQLite reports.
#pragma once

#include "registry.h"

namespace keywright::registry {

// Not a registry status, and never returned by the registry calls: the store is
// locked by another process (its write lock, or briefly its recovery). The
// service then waits without holding its own lock and tries the call again.
inline constexpr LONG status_store_busy = -1;

// Not a registry status either: a process that may only read the store found
// its WAL index in the middle of a change that only a writer makes (being
// set up, or recovered after a writer died), which settles within moments.
// The service tries the call again for a short while, then answers
// ERROR_ACCESS_DENIED: an index that stays so needs a writer to settle it.
inline constexpr LONG status_store_settling = -3;

// The registry status for an SQLite result code that is not SQLITE_OK,
// SQLITE_ROW or SQLITE_DONE.
LONG status_from_sqlite(int rc);

// The same where waiting and trying again is no answer (a commit that failed,
// a connection that waited already): a locked store is ERROR_REGISTRY_IO_FAILED.
LONG final_status_from_sqlite(int rc);

}  // namespace keywright::registry
