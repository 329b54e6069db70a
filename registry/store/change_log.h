// Which entries of the read cache each commit made stale, told to every
// process on the store.
//
// A process learns that another one committed from the WAL index header
// (commit_watch.h), which says nothing of what changed: without more, its
// cache forgets everything, and every value it reads again costs a read
// through SQLite. So each writer, after a commit that alone took the store
// from one header to the next (the change counter moved by exactly one),
// records both headers and what it changed (change_set.h) in the slot of a
// file beside the store, "<store>-changes", that the commit's count names.
// A process that finds the store moved from the header it knew to another
// follows the slots of the commits between: each must start from the header
// the one before left, the last must leave the header seen now, and then the
// cache forgets what they changed and nothing else. Anything short of that
// (a slot not yet written, torn, or taken by a later commit; a commit that
// may have changed anything, such as a batch's; a commit by a writer that
// records nothing, such as a maintenance task or an older build; a
// checkpoint that restarted the WAL) and the cache forgets everything, as it
// would without a log.
//
// A slot is written only after its commit, by the process that made it, and
// only when no other commit came between. A header holds the WAL's salts
// and the running checksum of its frames: one left by any other commit does
// not equal a recorded one, so a slot can never describe a commit it was not
// written for.
//
// The file is read and written with pread and pwrite, never mapped (a file
// cut short under a mapping would kill the process), and a slot carries a
// checksum, so that a slot read while it is written is simply not used. Only
// a log that nobody but the store's own writers could have written is used:
// it must belong to the store's owner, this process's user or root, and let
// nobody write it who may not write the store.
//
// Not locked: the store calls it under its own lock.
#pragma once

#include "store/change_set.h"
#include "store/commit_watch.h"

#include <array>
#include <cstdint>
#include <string>

namespace keywright::registry {

class ReadCache;

class ChangeLog {
public:
    ChangeLog() = default;
    ~ChangeLog() { close(); }
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    // Opens the log of the store file at `store_path` (making it where there
    // is none and this process may), for reading and, where it may, writing.
    // Without a log it can use, record() does nothing and replay() fails.
    void open(const std::string& store_path);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // After a commit of this process's own that alone took the store from
    // `before` to `after`: records what it changed.
    void record(const CommitWatch::Mark& before, const CommitWatch::Mark& after, const ChangeSet& changes) const;

    // Has `cache` forget what every commit from `from` to `to` changed, and
    // answers true, when the log knows them all; else answers false and
    // leaves the cache as it was.
    bool replay(const CommitWatch::Mark& from, const CommitWatch::Mark& to, ReadCache& cache) const;

    // The file beside the store at `store_path`.
    static std::string path_for(const std::string& store_path) { return store_path + "-changes"; }

private:
    bool read_record(std::uint32_t commit, const std::array<std::uint64_t, CommitWatch::Mark::words>& before,
                     std::array<std::uint64_t, CommitWatch::Mark::words>& after, ChangeSet& changes,
                     bool& everything) const;

    int fd_ = -1;
    bool writable_ = false;
};

}  // namespace keywright::registry
