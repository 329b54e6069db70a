// Tells whether any connection in any process has committed to a store since
// the last look.
//
// SQLite in write-ahead-log mode keeps the WAL index header in the store's
// "-shm" file (its format is documented and stable): every commit rewrites
// it, and nothing else does. Comparing that header with the copy seen last
// costs a few nanoseconds, where asking SQLite costs a pair of file-lock
// system calls. A torn read while a commit is being written only ever looks
// like a change, which is the safe answer.
//
// The header is read through the connection's own mapping of the index (the
// VFS's xShmMap), never through a descriptor of our own: closing any
// descriptor of a file drops every POSIX lock the process holds on it,
// SQLite's included. A connection without a mapped index (a read-only store
// read through its WAL without shared memory) is asked for its data version
// instead, a statement per look.
#pragma once

#include "sqlite.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace keywright::registry {

class CommitWatch {
public:
    // How a store's commits are seen: through its WAL index (mapping it
    // creates the index file when it is missing), by asking SQLite, or not at
    // all (a private in-memory store, which only its own writes change).
    enum class Through { wal_index, sqlite, nothing };

    // Watches the store of `db`, which must have been read once. The watch
    // must stop before the connection closes. SQLITE_OK, or why it cannot.
    int watch(sqlite3* db, Through through);
    void stop();

    // true when something was committed since the last call (or the watch
    // cannot tell); then remembers what it saw.
    bool changed();

private:
    bool header_changed();
    bool version_changed();

    // The header, read as the 64-bit words it is made of (the mapping is
    // page-aligned).
    static constexpr std::size_t header_words = 48 / sizeof(std::uint64_t);
    const volatile std::uint64_t* header_ = nullptr;
    std::array<std::uint64_t, header_words> seen_{};
    bool seen_valid_ = false;
    bool watching_ = false;
    sqlite::Statement data_version_;
    std::int64_t seen_version_ = -1;
};

}  // namespace keywright::registry
