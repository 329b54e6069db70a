// The persistent store behind the registry service: one SQLite database that
// holds every key and value (its layout: schema.h).
//
// The store speaks in key ids and folded names; handles, access rights and
// argument checking belong to the service above it. Every function returns a
// registry status, or status_store_busy when another connection holds the
// lock it needs (nothing was done; the caller waits and calls again). A write
// that returned ERROR_SUCCESS is committed to the database file and visible
// to every other connection at once.
//
// Threads. Any thread may call at any time, except open and close, which the
// caller runs while no other call is inside the store. The store keeps
//  - a connection that writes, used by one writer at a time;
//  - a connection that reads beside it, so that no read waits for a write of
//    another thread (reads see what was committed when they start). Its read
//    transaction is kept from one call to the next while nobody commits, so
//    that a read takes no file locks (store_reading.cpp says when it ends);
//  - for each thread that has a batch open, a connection of the batch's own:
//    that thread's reads and writes go through it, and nobody else sees its
//    writes until the batch commits;
//  - a cache of what was read (read_cache.h), and the listing windows of
//    open handles, under one lock that is never held while SQL runs.
// Locks are taken in one order: a connection's, then the cache's.
//
// Reads are served from the cache while nothing it holds has changed: a
// write of this process's own forgets what it changed; a commit by anyone
// else (commit_watch.h) makes the whole cache stale at once.
#pragma once

#include "base/function_ref.h"
#include "base/store_types.h"
#include "store/change_log.h"
#include "store/change_set.h"
#include "store/commit_watch.h"
#include "store/idle_timer.h"
#include "store/listing.h"
#include "store/read_cache.h"
#include "store/store_connection.h"
#include "store/store_file.h"
#include "store/watch_state.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace keywright::registry {

// Which listing a step belongs to: one per open handle.
using ListingId = std::uintptr_t;

class Store {
public:
    Store() = default;
    ~Store() { close(); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (and, when the file is new or empty and `may_initialise`,
    // initialises; when it has an older layout, upgrades) the store at
    // `path`, or a private in-memory store for ":memory:". The store open
    // before is closed first. A file that holds something other than a store
    // is left untouched: ERROR_REGISTRY_CORRUPT. A file this process may read
    // but not write is opened for reading only, and nothing is created beside
    // it; `reads_only` opens any file store for reading only.
    LONG open(const std::string& path, bool reads_only = false, bool may_initialise = true);
    // Closes every connection, its statements first, so that nothing of it
    // (file descriptors, locks) outlives the call; open batches are rolled
    // back, and their threads' later writes fail until they end them.
    void close();
    bool is_open() const { return open_.load(std::memory_order_acquire); }
    // What went wrong in the last failed open, for people.
    const std::string& open_error() const { return open_error_; }
    // True when the store is open for reading only: writes give ERROR_ACCESS_DENIED.
    bool read_only() const { return read_only_; }
    // True when the store must be opened again: read without locks (nobody
    // was writing it), it has since been written or is being written, to be
    // read through its WAL; or its path names another file now, or none (it
    // was deleted and perhaps made again, or replaced). The path is looked at
    // for that at most every replaced_look_interval (two reads of a coarse
    // clock at other times), unless look_at_path_next() asked for a look.
    bool changed_on_disk() const;
    // Has the next changed_on_disk() look at the path whatever the time: a
    // commit to a file at that path was heard.
    void look_at_path_next() { next_path_look_.store(0, std::memory_order_relaxed); }
    static constexpr std::int64_t replaced_look_interval_ns = 100'000'000;
    // Ends the read transaction that the reading connection keeps between
    // calls, if it has one. Before fork(), with no call inside the store.
    void end_kept_reading();

    // The store's file as opened (links resolved), or ":memory:".
    const std::string& path() const { return path_; }

    // What the last open had to tell: names an upgrade had to rename.
    const std::vector<std::string>& upgrade_notes() const { return upgrade_notes_; }

    // The keys the predefined roots stand for, in the order of
    // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
    // HKEY_CURRENT_CONFIG (the first and the last are keys below
    // HKEY_LOCAL_MACHINE). Valid while the store is open.
    const std::array<KeyId, 5>& roots() const { return roots_; }

    // Follows a path of components from `start`.
    LONG find_key(KeyId start, const std::vector<std::string_view>& path, KeyId& found);
    // Follows a path from `start`, creating the keys that are missing; a key
    // deeper than max_key_depth below its root is refused with ERROR_INVALID_PARAMETER.
    LONG create_key(KeyId start, const std::vector<std::string_view>& path, KeyId& created);
    // Deletes a key that has no subkeys, with its values. A key with subkeys,
    // a root and a standard key give ERROR_ACCESS_DENIED and nothing is deleted.
    LONG delete_key(KeyId start, const std::vector<std::string_view>& path);

    // What the key holds (the counts and measures of KeyInfo), and its
    // last-write time when `with_time` (which may take a walk of its values).
    LONG key_info(KeyId key, KeyInfo& info, bool with_time);

    // Looks up a value by folded name and hands it to `use`.
    LONG query_value(KeyId key, std::string_view folded, FunctionRef<void(const StoredValue&)> use);
    LONG set_value(KeyId key, std::string_view name, DWORD type, const unsigned char* data, std::size_t size);
    LONG delete_value(KeyId key, std::string_view folded);

    // Makes the calling thread's writes until its end_batch one transaction:
    // all of them are applied, or none (on end_batch(false), when one of them
    // broke the transaction, when the store is closed first, or when the
    // thread or the process ends first). Other threads neither join it nor
    // see it; their writes wait for it as for another process's.
    LONG begin_batch();
    LONG end_batch(bool commit);
    // Rolls back the calling thread's batch, if it has one (as it ends).
    void discard_batch();
    // True when the calling thread has a batch open: its writes are not committed yet.
    bool in_batch() const
    {
        Batch* batch = nullptr;
        return batch_state(batch) == BatchState::open;
    }

    // One step of the listing `listing` of the subkeys (or `values`) of
    // `key`: the entry at `index` in folded-name order is handed to `use`,
    // valid during the call. ERROR_NO_MORE_ITEMS past the end. A value entry
    // may lack its data (`has_data`): query_value has it.
    LONG list(ListingId listing, KeyId key, bool values, DWORD index, FunctionRef<void(const Entry&)> use);
    // Drops what a listing holds (its handle was closed).
    void forget_listing(ListingId listing);

    // The state of `key` that a watch of `filter` compares (watch_state.h),
    // as committed: read through a connection of the watches' own (opened at
    // the first read), past the cache and whatever batch the calling thread
    // has open, so that no call of the service waits for the watches' reads.
    // Within a WatchReading, every read sees the store as it was at its first.
    LONG watch_state(KeyId key, bool subtree, DWORD filter, WatchState& state);

    // Makes the watches' reads one read transaction for its scope (one set
    // of the file's locks for all of them), where it can begin one.
    class WatchReading {
    public:
        explicit WatchReading(Store& store);
        ~WatchReading();
        WatchReading(const WatchReading&) = delete;
        WatchReading& operator=(const WatchReading&) = delete;

    private:
        Store& store_;
        std::unique_lock<std::recursive_mutex> lock_;
        bool began_ = false;
    };

private:
    // A batch of writes that a thread has open: a connection inside an
    // immediate transaction, each write a savepoint in it.
    struct Batch {
        std::unique_ptr<StoreConnection> connection;
        std::uint64_t serial = 0;      // listing windows read through it carry it; never 0
        LONG failure = ERROR_SUCCESS;  // set when its transaction was lost
    };
    enum class BatchState { none, open, lost };
    friend struct ThreadBatch;

    LONG open_connections();
    // Finds the standard keys, and the keys that the alias roots stand for.
    LONG find_standard_keys();
    bool is_standard_key(KeyId key) const;

    // The calling thread's batch; `lost` when the store it began on was closed.
    BatchState batch_state(Batch*& batch) const;
    // Ends a batch: commits it or rolls it back, and keeps its connection
    // for the next one.
    LONG finish_batch(Batch* batch, bool commit);

    // The reading connection, locked for the reads of one call, inside a read
    // transaction that sees every commit made before it was constructed:
    // the one kept from an earlier call while nobody has committed since,
    // else a new one. Where none is kept (a store in memory, or read only),
    // the reads are one transaction when `together`, else each is its own.
    class Reading {
    public:
        Reading(Store& store, bool together);
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        Store& store_;
        std::lock_guard<std::mutex> lock_;
        bool end_ = false;  // the transaction ends with the scope
    };
    // Under the reading connection's lock: has the idle timer end the kept
    // transaction once no call has used it for a while; false when there is
    // no timer (its thread could not start).
    bool touch_idle_timer() noexcept;
    // On the idle timer's thread: ends the kept transaction when no call has
    // used it for a while; false when it must try again later.
    bool end_idle_reading();
    // Before a commit of this process's own, which a kept transaction would
    // not see: ends it now, unless a read is under way, so that it does not
    // hold back a checkpoint that follows the commit.
    void end_kept_reading_if_free() noexcept;

    // Under the cache's lock: true when the cache may answer, having made
    // stale what others committed. False while a commit of this process's
    // own is still to be accounted for: the store answers this time.
    bool revalidate();

    // Answers from the cache (`lookup`) when it knows; else reads through the
    // reading connection (`read`) and has the cache `remember` what it read
    // (found, or `absent`, the status that says it is missing) unless
    // something that `key` covers changed meanwhile.
    template <class Lookup, class Read, class Remember>
    LONG read_through_cache(KeyId key, LONG absent, bool together, Lookup&& lookup, Read&& read, Remember&& remember);
    // Reads through the cache.
    LONG key_row(KeyId key, KeyRow& row);
    LONG child_of(KeyId parent, std::string_view folded, KeyId& child);
    // Under the reading connection's lock, on a miss: reads every value of a
    // small key (its row being `row`) into the cache and answers the query
    // (`read` false when it could not), or reads the one value asked for, and
    // the key's row `with_row`.
    LONG read_whole_key(KeyId key, const KeyRow& row, const ReadCache::Ticket& ticket, std::string_view folded,
                        FunctionRef<void(const StoredValue&)> use, bool& read);
    LONG read_one_value(KeyId key, std::string_view folded, const ReadCache::Ticket& ticket,
                        FunctionRef<void(const StoredValue&)> use, bool with_row = false);

    // Runs `body` on the writing connection (or the calling thread's batch),
    // then tells the cache what changed: `forget` when the commit was this
    // call's alone, else everything is stale.
    template <class Body, class Forget>
    LONG write(Body&& body, Forget&& forget);
    // The same, the writing connection's lock held.
    template <class Body, class Forget>
    LONG write_alone(Body&& body, Forget&& forget);
    template <class Body>
    LONG write_in_batch(Batch& batch, Body&& body);
    // Writes into the key row the longest lengths it does not know, when that
    // can be done at once; else leaves the row as it is.
    void keep_measures(KeyId key) noexcept;
    // After a write on the writing connection: whether it committed, and if
    // so, what the cache must forget.
    template <class Forget>
    void account_for_commit(const CommitWatch::Mark& before, std::int64_t changes_before, Forget& forget) noexcept;
    // Under the cache's lock: `forget` what a write changed when the commit
    // was the write's alone, else make everything stale; what was forgotten.
    template <class Forget>
    ChangeSet tell_cache(Forget& forget, bool ours_alone) noexcept;
    // The parent of a key (through the calling thread's batch, when it has one).
    LONG parent_of(KeyId key, KeyId& parent);
    LONG make_path(StoreConnection& connection, KeyId start, const std::vector<std::string_view>& path, KeyId& created,
                   std::vector<std::pair<KeyId, std::string>>& made);
    LONG remove_key(StoreConnection& connection, KeyId start, const std::vector<std::string_view>& path, KeyId& parent);

    // Set by open and close, which run alone; read by every call.
    std::string path_;        // the file itself, through any symbolic links
    std::string named_path_;  // the path as given: a link swapped to another file is another store
    StoreFileAccess access_;
    std::string open_error_;
    std::vector<std::string> upgrade_notes_;
    std::array<KeyId, 5> roots_{};
    std::vector<KeyId> standard_keys_;
    bool read_only_ = false;
    bool reads_only_ = false;     // asked for: read_only_ even where the file may be written
    bool may_initialise_ = true;  // an empty file may be made a store
    // The files whose connections were inside a transaction of the parent
    // when this process was forked: SQLite's state of such a file cannot be
    // trusted here, and it is not opened again (other files are).
    std::vector<FileStamp> lost_to_fork_;
    bool keeps_reading_ = false;    // the reading connection keeps its transaction between calls
    std::uint64_t generation_ = 0;  // bumped at every open and close: batches of an earlier store are lost
    std::atomic<bool> open_{false};
    // When changed_on_disk() next looks whether the path names the file
    // opened (a coarse monotonic clock, in nanoseconds), and what a look found.
    mutable std::atomic<std::int64_t> next_path_look_{0};
    mutable std::atomic<bool> replaced_{false};

    std::mutex writer_mutex_;
    StoreConnection writer_;
    std::mutex reader_mutex_;
    StoreConnection reader_;
    // Guarded by reader_mutex_.
    CommitWatch::Mark kept_mark_;      // the store just before the kept transaction began
    std::unique_ptr<IdleTimer> idle_;  // made at the first transaction kept
    pid_t idle_owner_ = 0;             // the process that made it (a child gives it up as it closes)

    // The watches' reads: made at the first, under their own lock.
    std::recursive_mutex watch_mutex_;
    std::unique_ptr<StoreConnection> watch_reader_;
    std::unique_ptr<WatchStatements> watch_statements_;

    std::mutex batches_mutex_;
    std::vector<std::unique_ptr<Batch>> batches_;
    std::vector<std::unique_ptr<StoreConnection>> spare_connections_;
    std::uint64_t batches_begun_ = 0;

    // Guarded by state_mutex_ (but a look through the WAL index, which
    // changes nothing, may be taken under the reading connection's lock).
    std::mutex state_mutex_;
    ReadCache cache_;
    CommitWatch watch_;
    CommitWatch::Mark seen_;  // the store as the cache knows it
    ChangeLog log_;           // opened and closed with the store
    int writes_in_flight_ = 0;
    std::unordered_map<ListingId, std::array<ListingCursor, 2>> listings_;  // subkeys, values
};

}  // namespace keywright::registry
