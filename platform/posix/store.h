// The persistent store behind the registry service: one SQLite database that
// holds every key and value (its layout: schema.h).
//
// The store speaks in key ids and folded names; handles, access rights and
// argument checking belong to the service above it. Every function returns a
// registry status, or status_store_busy when another process holds the lock
// it needs (nothing was done; the caller waits and calls again). A write that
// returned ERROR_SUCCESS is committed to the database file and visible to
// every other connection at once.
//
// Reads are served from a cache of this process (read_cache.h) while no
// connection anywhere has committed since it was filled (commit_watch.h).
//
// Not locked: the service serialises every call.
#pragma once

#include "commit_watch.h"
#include "function_ref.h"
#include "listing.h"
#include "read_cache.h"
#include "statements.h"
#include "store_file.h"
#include "store_types.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::registry {

class Store {
public:
    Store() = default;
    ~Store() { close(); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (and, when the file is new or empty, initialises; when it has an
    // older layout, upgrades) the store at `path`, or a private in-memory
    // store for ":memory:". The store open before is closed first. A file that
    // holds something other than a store is left untouched:
    // ERROR_REGISTRY_CORRUPT. A file this process may read but not write is
    // opened for reading only, and nothing is created beside it.
    LONG open(const std::string& path);
    // Closes the connection, its statements first, so that nothing of it
    // (file descriptors, locks) outlives the call.
    void close();
    bool is_open() const { return db_ != nullptr; }
    // What went wrong in the last failed open, for people.
    const std::string& open_error() const { return open_error_; }
    // True when the store is open for reading only: writes give ERROR_ACCESS_DENIED.
    bool read_only() const { return read_only_; }

    // True in a process forked from the one that opened the store: the
    // connection it inherited must not be used there, but closed (which gives
    // it up without touching the files) and the store opened afresh. Key ids
    // stay what they were.
    bool opened_by_another_process() const;

    // What the last open had to tell: names an upgrade had to rename.
    const std::vector<std::string>& upgrade_notes() const { return upgrade_notes_; }

    // The keys the predefined roots stand for, in the order of
    // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
    // HKEY_CURRENT_CONFIG (the first and the last are keys below
    // HKEY_LOCAL_MACHINE). Valid while the store is open.
    const std::array<KeyId, 5>& roots() const { return roots_; }

    // True when the listing windows of this process's handles alone take
    // more than the cache's budget.
    bool windows_over_budget() const { return cache_.windows_over_budget(); }

    // Follows a path of components from `start`.
    LONG find_key(KeyId start, const std::vector<std::string_view>& path, KeyId& found);
    // Follows a path from `start`, creating the keys that are missing; a key
    // deeper than max_key_depth below its root is refused with ERROR_INVALID_PARAMETER.
    LONG create_key(KeyId start, const std::vector<std::string_view>& path, KeyId& created);
    // Deletes a key that has no subkeys, with its values. A key with subkeys,
    // a root and a standard key give ERROR_ACCESS_DENIED and nothing is deleted.
    LONG delete_key(KeyId start, const std::vector<std::string_view>& path);

    // Looks up a value by folded name and hands it to `use`.
    LONG query_value(KeyId key, std::string_view folded, FunctionRef<void(const ValueView&)> use);
    LONG set_value(KeyId key, std::string_view name, DWORD type, const unsigned char* data, std::size_t size);
    LONG delete_value(KeyId key, std::string_view folded);

    // Makes the writes until end_batch one transaction: all of them are
    // applied, or none (on end_batch(false), when one of them broke the
    // transaction, or when the process dies first).
    LONG begin_batch();
    LONG end_batch(bool commit);

    // The subkey or value at `index` in folded-name order; ERROR_NO_MORE_ITEMS
    // past the end. The entry is valid until the next call into the store. A
    // value entry may lack its data (`has_data`): query_value has it.
    LONG subkey_at(KeyId key, DWORD index, ListingCursor& cursor, const Entry*& entry);
    LONG value_at(KeyId key, DWORD index, ListingCursor& cursor, const Entry*& entry);

private:
    LONG open_connection();
    // A store read without locks (nobody wrote it) that someone has begun to
    // write is opened again, to be read through its WAL.
    LONG follow_new_writer();
    // Finds the standard keys, and the keys that the alias roots stand for.
    LONG find_standard_keys();
    bool is_standard_key(KeyId key) const;
    // Empties the cache when anything was committed since it was filled.
    LONG revalidate();
    // After a commit of ours, or one seen: nothing read before still holds.
    void forget_cache();
    LONG read_key(KeyId key, KeyRow& row);
    // find_key without looking for commits first.
    LONG follow_path(KeyId start, const std::vector<std::string_view>& path, KeyId& found);
    LONG find_child(KeyId parent, std::string_view folded, KeyId& child);
    // How many levels below its root a key is.
    LONG depth_of(KeyId key, std::size_t& depth);
    LONG entry_at(KeyId key, DWORD index, ListingCursor& cursor, ListingStatements& statements, const Entry*& entry);
    LONG fail(int rc);
    LONG after_write(int rc);

    // Runs `body` inside an immediate transaction (a savepoint inside a
    // batch): committed when it returns ERROR_SUCCESS, rolled back otherwise.
    template <class Body>
    LONG write_transaction(Body&& body);
    // Inside a batch: whether the batch's transaction still stands after a
    // failed write (SQLite rolls it all back after some failures).
    void check_batch_survived(LONG failure);

    std::string path_;
    sqlite::Connection db_;
    std::unique_ptr<Statements> statements_;
    std::string open_error_;
    std::vector<std::string> upgrade_notes_;
    std::array<KeyId, 5> roots_{};
    std::vector<KeyId> standard_keys_;
    bool read_only_ = false;
    StoreFileAccess access_;     // how the file was opened
    pid_t owner_ = 0;            // the process that opened the connection
    bool lost_to_fork_ = false;  // forked inside the parent's batch: no file store here

    bool in_batch_ = false;
    LONG batch_failure_ = ERROR_SUCCESS;  // set when the batch's transaction was lost

    std::string folded_;  // room for a folded name, reused so that most calls allocate nothing
    CommitWatch commits_;
    std::uint64_t epoch_ = 1;  // bumped whenever something was committed
    ReadCache cache_;
};

}  // namespace keywright::registry
