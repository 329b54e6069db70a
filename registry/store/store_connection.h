// One connection to a store, with its prepared statements, and the rows it
// reads and writes. The store keeps several: one that writes, one that reads
// beside it (so that no read waits for a write of this process), and one for
// each batch of writes that a thread has open.
//
// Everything here speaks SQL and answers registry statuses (status.h), or
// status_store_busy when another connection holds the lock it needs. Nothing
// is cached and nothing is locked: a connection is used by one thread at a
// time, which the store arranges.
#pragma once

#include "base/function_ref.h"
#include "base/store_types.h"
#include "store/listing.h"
#include "store/statements.h"
#include "store/store_file.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::registry {

class StoreConnection {
public:
    StoreConnection() = default;
    ~StoreConnection() { close(); }
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    // Opens the store as `access` says. The first connection to a store
    // prepares its layout (`prepare_layout`: initialises a new file, upgrades
    // an older layout, with `notes` saying what an upgrade renamed); the
    // others only open it. On failure `error` says why.
    LONG open(const StoreFileAccess& access, bool prepare_layout, std::string& error, std::vector<std::string>& notes);
    // Closes the connection, its statements first, so that nothing of it
    // (file descriptors, locks) outlives the call. In a process forked from
    // the one that opened it, the connection is given up without touching
    // the files; false when it was inside a write transaction there
    // (SQLite's state in this process then claims locks that are the
    // parent's, and no connection to that store file can be trusted here
    // any more).
    bool close();
    bool is_open() const { return db_ != nullptr; }
    // True in a process forked from the one that opened it.
    bool inherited() const;
    bool in_transaction() const;
    // Inside a transaction that has written, or may write (an immediate one).
    bool in_write_transaction() const;
    sqlite3* get() const { return db_.get(); }
    // How many rows its writes have changed so far.
    std::int64_t changes() const;

    // Reads.
    LONG read_key(KeyId key, KeyRow& row);  // ERROR_KEY_DELETED when it is gone
    LONG find_child(KeyId parent, std::string_view folded, KeyId& child);
    // What the key holds, from its row; walks its subkeys or values for a
    // longest length the row does not know (unless not `walk_unknown`: then
    // it stops there, `info.unknown` set), and its values for the time when
    // `with_time`.
    LONG read_key_info(KeyId key, KeyInfo& info, bool with_time, bool walk_unknown = true);
    // Writes into the key row the longest lengths it does not know, measured
    // where it stands (inside the caller's transaction).
    LONG measure_unknown(KeyId key);
    // Follows `path` down from `start`; ERROR_KEY_DELETED when `start` is gone.
    LONG follow_path(KeyId start, const std::vector<std::string_view>& path, KeyId& found);
    // How many levels below its root a key is.
    LONG depth_of(KeyId key, std::size_t& depth);
    // Hands the value to `use`: ERROR_FILE_NOT_FOUND when it is missing,
    // ERROR_KEY_DELETED when its key is. The key's row goes to `row`, when
    // given, unless the key is deleted.
    LONG query_value(KeyId key, std::string_view folded, FunctionRef<void(const StoredValue&)> use,
                     KeyRow* row = nullptr);
    // Reads a listing window (listing.h).
    LONG fill_window(bool values, KeyId key, const RefillPlan& plan, std::int64_t generation, std::size_t max_bytes,
                     ListingWindow& window);

    // Transactions: an immediate one, or a savepoint inside it; or one that
    // only reads, begun by its first read (rollback ends it).
    LONG begin();
    LONG begin_reading();
    LONG commit();
    void rollback();
    LONG savepoint();
    LONG release_savepoint();
    void rollback_to_savepoint();

    // Writes, each atomic by itself.
    LONG insert_key(KeyId parent, std::string_view name, std::string_view folded, KeyId& id);
    LONG has_subkeys(KeyId key, bool& has);
    // Deletes a key's row; its values and its parent's generation follow.
    LONG delete_key(KeyId key);
    // Writes a value, made or overwritten, stamped with the time now.
    LONG write_value(KeyId key, std::string_view name, std::string_view folded, DWORD type, const unsigned char* data,
                     std::size_t size);
    // `deleted` says whether there was one.
    LONG delete_value(KeyId key, std::string_view folded, bool& deleted);

private:
    sqlite::Connection db_;
    std::unique_ptr<Statements> statements_;
    pid_t owner_ = 0;  // the process that opened it
};

}  // namespace keywright::registry
