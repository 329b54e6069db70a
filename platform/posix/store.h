// The persistent store behind the registry service: one SQLite database that
// holds every key and value. Keys are rows with a never-reused id, so a handle
// that names a deleted key can tell so even when a key of the same name has
// been created since.
//
// The store speaks in key ids and folded names; handles, access rights and
// argument checking belong to the service above it. Every function returns a
// registry status. Writes run in one immediate transaction each, so a write
// that returned ERROR_SUCCESS is committed to the database file and visible to
// every other connection at once.
#pragma once

#include "registry.h"
#include "sqlite.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::registry {

using KeyId = std::int64_t;

// Where a listing by index stood after its last step, so that the next index
// costs one index seek rather than a walk from the start. It is only a cache:
// it is used while the key's generation (bumped whenever an entry is added or
// removed) is the one it was made under, and a listing behaves exactly as if
// every step started from the beginning.
struct ListingCursor {
    std::int64_t generation = -1;
    DWORD index = 0;
    std::string fold;
};

// A row that the store hands out: readable until the object is destroyed.
// Columns: 0 name, 1 folded name, 2 type (values) or last-write time (keys),
// 3 data (values).
using Row = sqlite::StatementUse;

class Store {
public:
    // Opens (and, when the file is new or empty, initialises) the store at
    // `path`, or a private in-memory store for ":memory:". A file that holds
    // something other than a store is left untouched: ERROR_REGISTRY_CORRUPT.
    LONG open(const std::string& path);
    bool is_open() const { return db_ != nullptr; }
    // What went wrong in the last failed open, for people.
    const std::string& open_error() const { return open_error_; }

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

    // Looks up a value by folded name; on ERROR_SUCCESS `row` holds it.
    LONG query_value(KeyId key, std::string_view folded, Row& row);
    LONG set_value(KeyId key, std::string_view name, DWORD type, const unsigned char* data, std::size_t size);
    LONG delete_value(KeyId key, std::string_view folded);

    // Makes the writes until end_batch one transaction: all of them are
    // applied, or none (on end_batch(false), or when the process dies first).
    // Other processes' writes wait meanwhile.
    LONG begin_batch();
    LONG end_batch(bool commit);

    // The subkey or value at `index` in folded-name order; ERROR_NO_MORE_ITEMS
    // past the end.
    LONG subkey_at(KeyId key, DWORD index, ListingCursor& cursor, Row& row);
    LONG value_at(KeyId key, DWORD index, ListingCursor& cursor, Row& row);

private:
    // The statements for one kind of listing: by offset from the start, and by
    // seek from a folded name.
    struct ListingStatements {
        sqlite::Statement by_offset;
        sqlite::Statement by_seek;
    };

    LONG prepare_statements();
    LONG initialise_schema();
    // A key's listing generation and parent (either may be null), or
    // ERROR_KEY_DELETED.
    LONG read_key(KeyId key, std::int64_t* generation, KeyId* parent);
    // ERROR_SUCCESS for a row, `when_no_row` for none, else the SQLite error's status.
    LONG step_status(int rc, LONG when_no_row);
    LONG entry_at(KeyId key, DWORD index, ListingCursor& cursor, ListingStatements& statements, Row& row);
    LONG find_child(KeyId parent, std::string_view folded, KeyId& child);
    LONG touch(KeyId key, bool entries_changed);
    LONG fail(int sqlite_code);
    int run(sqlite::Statement& statement);

    // Runs `body` inside an immediate transaction: committed when it returns
    // ERROR_SUCCESS, rolled back otherwise.
    template <class Body>
    LONG write_transaction(Body&& body);

    sqlite::Connection db_;
    std::string open_error_;

    bool in_batch_ = false;
    sqlite::Statement begin_, commit_, rollback_, savepoint_, release_, rollback_to_;
    sqlite::Statement key_generation_, find_child_, insert_key_, touch_key_;
    sqlite::Statement has_subkeys_, delete_key_values_, delete_key_;
    sqlite::Statement query_value_, update_value_, insert_value_, delete_value_;
    ListingStatements subkey_listing_, value_listing_;
};

}  // namespace keywright::registry
