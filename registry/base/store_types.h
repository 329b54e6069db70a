// What the store speaks in: key ids, key rows, and the subkeys and values it
// hands out.
#pragma once

#include "registry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace keywright::registry {

// A key's row id: never reused, so that a handle to a deleted key can tell so
// even when a key of the same name has been made since.
using KeyId = std::int64_t;

struct KeyRow {
    std::int64_t generation = 0;  // changes whenever a subkey or value is added below it or removed
    KeyId parent = 0;             // 0 for a root
    std::size_t values = 0;       // how many values it holds
};

// What a key holds, in the measures the registry reports: name lengths in
// UTF-16 code units; data sizes in bytes, text counted in UTF-16 as the
// Windows registry keeps it (the UTF-8 text stored here takes other sizes).
struct KeyInfo {
    std::size_t subkeys = 0, values = 0;
    std::size_t longest_subkey_name = 0, longest_value_name = 0, longest_data = 0;
    std::int64_t last_write = 0;  // FILETIME: the latest of its own and its values' times, when `timed`
    bool timed = false;           // whether last_write is known (it may take a walk of the values)
    bool unknown = false;         // whether the key row lacked a longest length (walked for, when the read may)
};

// A value as a read delivers it: valid until the callback it is handed to returns.
struct StoredValue {
    DWORD type = 0;
    std::string_view data;
};

// A subkey or value at a place in a listing.
struct Entry {
    std::string name;
    std::string fold;             // its folded name, where the reader asked for it
    DWORD type = 0;               // a value's type
    std::int64_t last_write = 0;  // a subkey's last-write time (FILETIME)
    std::size_t size = 0;         // a value's data size
    std::string data;             // the data, when `has_data`: large values are read when asked for
    bool has_data = false;
};

}  // namespace keywright::registry
