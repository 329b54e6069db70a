// What a watch on a key compares to tell that the key changed: the set of its
// subkeys (for REG_NOTIFY_CHANGE_NAME) and the names, types and data of its
// values (for REG_NOTIFY_CHANGE_LAST_SET), of the key alone or of its whole
// subtree.
//
// Subkeys are known by their ids: ids only grow and are never reused, so the
// count and the sum of a set of ids change whenever a key joins or leaves it
// (a key that joins has an id larger than any that leaves). Values are known,
// key by key, by a 64-bit digest of each one's folded name, type and data, so
// that a value written again with the same type and data is no change, as on
// Windows (two different states have the same digest with a chance of one in
// 2^64). As on Windows, the values of a key deleted below the watched one do
// not count as values changed (its deletion is a change of names), and a key
// made below it counts as values changed once it holds one.
#pragma once

#include "base/sqlite.h"
#include "base/store_types.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace keywright::registry {

// The filter bits a watch can see change here. Attributes and security
// descriptors are not kept by the store: they never change.
inline constexpr DWORD watch_names = 0x1;
inline constexpr DWORD watch_values = 0x4;

struct WatchState {
    std::int64_t subkeys = 0;
    std::int64_t subkey_id_sum = 0;
    // Each key watched (the key, or every key of its subtree) and the digest
    // of its values, in the order of the keys' ids.
    std::vector<std::pair<KeyId, std::uint64_t>> values;

    // The digest of a key without values.
    static std::uint64_t no_values();

    // Whether `now` differs from this in what `filter` watches.
    bool differs(const WatchState& now, DWORD filter) const;
};

// The statements that read it, prepared on a connection at first use.
class WatchStatements {
public:
    // Reads the state of `key` that `filter` watches, in one read
    // transaction: ERROR_KEY_DELETED when the key is gone.
    LONG read(sqlite3* db, KeyId key, bool subtree, DWORD filter, WatchState& state);

private:
    int prepare(sqlite3* db);

    sqlite3* prepared_on_ = nullptr;
    sqlite::Statement begin_, rollback_, exists_, subkeys_, subtree_keys_, values_, subtree_values_;
};

}  // namespace keywright::registry
