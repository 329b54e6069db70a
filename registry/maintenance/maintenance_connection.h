// A connection of its own to a store file, for looking after it: what it
// holds, whether it is sound, a consistent copy, compaction. Each of those
// calls runs inside the call gate, so that a fork waits until it is out of
// SQLite.
#pragma once

#include "base/sqlite.h"
#include "registry.h"
#include "store/call_gate.h"
#include "store/store_wait.h"

#include <cstdint>
#include <exception>
#include <new>
#include <string>

namespace keywright::registry {

// The size of the file at `path`, 0 when there is none.
std::uint64_t file_size(const std::string& path);

// A connection to the store file at `path`, which must exist and be a store
// of this build's layout (`any_layout`: of any layout).
LONG open_store_file(const std::string& path, bool write, sqlite::Connection& db, std::string& error,
                     bool any_layout = false);

// ERROR_SUCCESS for SQLITE_OK; else the status for `rc`, with SQLite's
// message about `db` in `error`.
LONG sqlite_outcome(int rc, const std::string& path, sqlite3* db, std::string& error);

// Runs `body` inside the call gate, so that a fork waits until it is out of
// SQLite, turning allocation failure into a status.
template <class Body>
LONG guarded(Body&& body, std::string& error) noexcept
{
    try {
        GatePass pass;
        return body();
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return ERROR_OUTOFMEMORY;
    } catch (const std::exception& e) {
        error = e.what();
        return ERROR_REGISTRY_IO_FAILED;
    }
}

}  // namespace keywright::registry
