// What a tree of keys holds at one moment, as much as it takes to tell later
// what changed: each key, and each value's name, type and a digest of its
// data. Keys and values are ordered as the registry compares names
// (case-insensitively), so that two snapshots are compared in one pass.
#pragma once

#include "keywright/key.h"
#include "text/key_name.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace keywright::tool {

struct ValueState {
    std::string name;
    DWORD type = REG_NONE;
    std::size_t size = 0;
    std::size_t digest = 0;           // of the data; with the size, tells data that changed
    std::optional<std::string> data;  // kept where the snapshot was asked to keep it

    bool operator==(const ValueState& other) const
    {
        return type == other.type && size == other.size && digest == other.digest;
    }
};

struct KeyState {
    KeyName name;
    std::map<std::u16string, ValueState> values;  // by folded name
};

// By the folded path below the top key ("" for the top key itself).
using TreeSnapshot = std::map<std::u16string, KeyState>;

// Reads the key `name` and, with `recursive`, every key below it; without,
// the key's values and its subkeys' names (their values are not read). The
// data of values of up to `keep_data` bytes is kept. A key below `key`
// deleted meanwhile is left out; a failure to read `key` itself raises Failure.
TreeSnapshot take_snapshot(const KeyName& name, keywright::key_view key, bool recursive, std::size_t keep_data = 0);

// What changed from one snapshot to the next, in key order.
struct TreeChange {
    enum class Kind { key_added, key_deleted, value_set, value_deleted };
    Kind kind;
    KeyName key;
    std::string value_name;             // for value changes
    const ValueState* value = nullptr;  // a value set: as the later snapshot holds it
};
// The changes point into `after`, which must outlive them.
std::vector<TreeChange> changes_between(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace keywright::tool
