// Tells, without taking a lock, whether any connection in any process has
// committed to a store since the last look.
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
// SQLite's included.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>

namespace keywright::registry {

class CommitWatch {
public:
    // Watches the store of `db`, which must be in WAL mode and have read
    // once; false when its index cannot be reached (then every look reports a
    // change). The watch must stop before the connection closes.
    bool watch(sqlite3* db);
    void stop();
    bool is_watching() const { return header_ != nullptr; }

    // true when something was committed since the last call (or the watch
    // cannot tell); then remembers the header as it is now.
    bool changed();

private:
    static constexpr std::size_t header_size = 48;
    const volatile unsigned char* header_ = nullptr;
    std::array<unsigned char, header_size> seen_{};
    bool seen_valid_ = false;
};

}  // namespace keywright::registry
