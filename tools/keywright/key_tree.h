// What the tool reads and changes below a key, through CKeywright.
//
// Values are read through the held key with the registry call itself: the
// class's reads either take a fixed capacity or trust the caller's buffer to
// be large enough, and the tool must read values of any size, with their type.
#pragma once

#include "Keywright.h"

#include <optional>
#include <string>
#include <vector>

namespace keywright::tool {

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// The names of the key's subkeys, in listing order.
std::vector<std::string> subkey_names(CKeywright& key);

// The key's values, in listing order, whatever their size.
std::vector<Value> values_of(CKeywright& key);

// The named value, or nothing when the key has no such value.
std::optional<Value> read_value(CKeywright& key, const std::string& name);

// Deletes a subkey of `parent` with everything below it, deepest keys first
// (a key with subkeys cannot be deleted in one call). Raises CXException.
void delete_tree(CKeywright& parent, const std::string& subkey);

// Reads as many keys as there are below a key, the key itself included.
std::size_t count_keys(CKeywright& key);

}  // namespace keywright::tool
