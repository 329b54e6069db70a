// The persistent store behind the registry service: one SQLite database that
// holds every key and value. Keys are rows with a never-reused id, so a handle
// that names a deleted key can tell so even when a key of the same name has
// been created since.
//
// The store speaks in key ids and folded names; handles, access rights and
// argument checking belong to the service above it. Every function returns a
// registry status. A write that returned ERROR_SUCCESS is committed to the
// database file and visible to every other connection at once.
//
// Reads are served from a cache of this process while no connection anywhere
// has committed since it was filled (see CommitWatch), so that a read costs no
// lock and no SQL in the common case; any commit empties it.
#pragma once

#include "commit_watch.h"
#include "registry.h"
#include "sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace keywright::registry {

using KeyId = std::int64_t;

// A subkey or a value as the store hands it out: valid until the next call
// into the store.
struct Entry {
    std::string name;
    std::string fold;
    std::int64_t number = 0;  // a value's type, or a subkey's last-write time
    std::string data;         // a value's data
};

// Where a listing by index stood: a window of consecutive entries read in one
// go. It is only a cache: a listing behaves exactly as if every step started
// from the beginning. The window serves while nothing was committed anywhere;
// after a commit it is refilled, by a seek past its last entry when the key's
// entries have not changed (its generation), else from the start.
struct ListingCursor {
    std::uint64_t epoch = 0;
    std::int64_t generation = -1;
    DWORD first = 0;
    bool reaches_end = false;
    std::vector<Entry> window;
};

class Store {
public:
    // Opens (and, when the file is new or empty, initialises) the store at
    // `path`, or a private in-memory store for ":memory:". A file that holds
    // something other than a store is left untouched: ERROR_REGISTRY_CORRUPT.
    LONG open(const std::string& path);
    bool is_open() const { return db_ != nullptr; }
    // What went wrong in the last failed open, for people.
    const std::string& open_error() const { return open_error_; }
    // True when the file could be opened for reading only: writes then fail
    // with ERROR_ACCESS_DENIED.
    bool read_only() const;

    // The key id of a predefined root (index 0 to 4 in the order of
    // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
    // HKEY_CURRENT_CONFIG).
    static KeyId root_id(int index) { return index + 1; }

    // ERROR_SUCCESS while the key exists, ERROR_KEY_DELETED after.
    LONG check_alive(KeyId key);
    // Follows a path of components from `start`.
    LONG find_key(KeyId start, const std::vector<std::string_view>& path, KeyId& found);
    // Follows a path from `start`, creating the keys that are missing.
    LONG create_key(KeyId start, const std::vector<std::string_view>& path, KeyId& created);
    // Deletes a key that has no subkeys, with its values. A key with subkeys,
    // and a root, give ERROR_ACCESS_DENIED and nothing is deleted.
    LONG delete_key(KeyId start, const std::vector<std::string_view>& path);

    // Looks up a value by folded name.
    LONG query_value(KeyId key, std::string_view folded, const Entry*& value);
    LONG set_value(KeyId key, std::string_view name, DWORD type, const unsigned char* data, std::size_t size);
    LONG delete_value(KeyId key, std::string_view folded);

    // Makes the writes until end_batch one transaction: all of them are
    // applied, or none (on end_batch(false), or when the process dies first).
    // Other processes' writes wait meanwhile.
    LONG begin_batch();
    LONG end_batch(bool commit);

    // The subkey or value at `index` in folded-name order; ERROR_NO_MORE_ITEMS
    // past the end.
    LONG subkey_at(KeyId key, DWORD index, ListingCursor& cursor, const Entry*& entry);
    LONG value_at(KeyId key, DWORD index, ListingCursor& cursor, const Entry*& entry);

private:
    // The statements for one kind of listing: by offset from the start, and by
    // seek past a folded name.
    struct ListingStatements {
        sqlite::Statement by_offset;
        sqlite::Statement by_seek;
    };
    struct KeyRow {
        std::int64_t generation = 0;
        KeyId parent = 0;
    };

    LONG prepare_statements();
    LONG initialise_schema();
    LONG fail(int sqlite_code);
    // ERROR_SUCCESS for a row, `when_no_row` for none, else the SQLite error's status.
    LONG step_status(int rc, LONG when_no_row);
    int run(sqlite::Statement& statement);

    // Empties the cache when anything was committed since it was filled.
    void revalidate();
    void forget_cache();
    // A key's row (generation and parent), or ERROR_KEY_DELETED.
    LONG read_key(KeyId key, KeyRow& row);
    LONG find_child(KeyId parent, std::string_view folded, KeyId& child);
    LONG entry_at(KeyId key, DWORD index, ListingCursor& cursor, ListingStatements& statements, const Entry*& entry);
    LONG fill_window(KeyId key, DWORD index, ListingCursor& cursor, ListingStatements& statements);
    // After a write statement: the cache no longer holds.
    LONG after_write(int rc);

    // Runs `body` inside an immediate transaction (a savepoint inside a
    // batch): committed when it returns ERROR_SUCCESS, rolled back otherwise.
    template <class Body>
    LONG write_transaction(Body&& body);

    sqlite::Connection db_;
    std::string open_error_;
    bool in_batch_ = false;

    CommitWatch commits_;
    bool cache_enabled_ = false;
    std::uint64_t epoch_ = 1;                                       // bumped whenever the cache is emptied
    std::unordered_map<std::string, KeyId> children_;               // parent id + folded name -> child, 0 for none
    std::unordered_map<KeyId, std::optional<KeyRow>> keys_;         // nothing for a deleted key
    std::unordered_map<std::string, std::optional<Entry>> values_;  // key id + folded name
    Entry uncached_;                                                // a value too large to cache, until the next call

    sqlite::Statement begin_, commit_, rollback_, savepoint_, release_, rollback_to_;
    sqlite::Statement read_key_, find_child_, insert_key_, has_subkeys_, delete_key_;
    sqlite::Statement query_value_, upsert_value_, delete_value_;
    ListingStatements subkey_listing_, value_listing_;
};

}  // namespace keywright::registry
