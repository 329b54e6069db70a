// Tells whether any connection in any process has committed to a store since
// a look that the caller remembers, and how many commits that was.
//
// SQLite in write-ahead-log mode keeps the WAL index header in the store's
// "-shm" file (its format is documented and stable): every commit rewrites
// it, counting commits in its change counter, and nothing else changes that
// counter. Comparing the header with a copy costs a few nanoseconds, where
// asking SQLite costs a pair of file-lock system calls. A torn read while a
// commit is being written only ever looks like a change, which is the safe
// answer.
//
// The header is read through a connection's own mapping of the index (the
// VFS's xShmMap), never through a descriptor of our own: closing any
// descriptor of a file drops every POSIX lock the process holds on it,
// SQLite's included. A store without a mapped index (one read through its
// WAL without shared memory) is watched through a connection of the watch's
// own that asks SQLite for its data version, a statement per look.
//
// Not locked: the store looks under its own lock.
#pragma once

#include "base/sqlite.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace keywright::registry {

class CommitWatch {
public:
    // What the store looked like at one look.
    struct Mark {
        static constexpr std::size_t words = 48 / sizeof(std::uint64_t);
        std::array<std::uint64_t, words> header{};
        std::int64_t version = -1;

        bool operator==(const Mark& other) const { return header == other.header && version == other.version; }
        bool operator!=(const Mark& other) const { return !(*this == other); }
        // The WAL index's count of commits.
        std::uint32_t commits() const;
        // How many frames the WAL holds (0 when not watched through the index).
        std::uint32_t frames() const;
    };

    // How a store's commits are seen: through its WAL index (through the
    // mapping of `db`, which must stay open while the watch is used), by
    // asking SQLite (through a connection of the watch's own to `name`,
    // opened with `flags`), or not at all (a private in-memory store, which
    // only this process changes, and only through the store's own calls).
    enum class Through { wal_index, sqlite, nothing };

    // Starts watching; SQLITE_OK, or why it cannot.
    int watch(sqlite3* db, Through through, const std::string& name, int flags);
    void stop();
    bool watches_nothing() const { return through_ == Through::nothing; }
    // Watching through the WAL index: a look costs no system call.
    bool watches_index() const { return header_ != nullptr; }

    // The store as it is now.
    Mark now();
    // How many of the WAL's frames a checkpoint has copied into the store
    // (the index's nBackfill); 0 when not watched through the index.
    std::uint32_t checkpointed_frames() const;
    // Whether `now` differs from `before` by exactly one commit. Only a
    // watch through the WAL index can tell; the others answer false (or, when
    // they watch nothing, true: nobody else commits).
    bool one_commit_between(const Mark& before, const Mark& now) const;

private:
    Through through_ = Through::nothing;
    const volatile std::uint64_t* header_ = nullptr;
    sqlite::Connection own_;
    sqlite::Statement data_version_;
};

}  // namespace keywright::registry
