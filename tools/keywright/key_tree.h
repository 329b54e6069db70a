// Whole trees of keys: listing, counting and deleting.
#pragma once

#include "registry_key.h"

#include <string>
#include <vector>

namespace keywright::tool {

// The names of the key's subkeys, in listing order.
std::vector<std::string> subkey_names(const RegistryKey& key);

// Deletes a subkey of `parent` with everything below it, deepest keys first
// (a key with subkeys cannot be deleted in one call). Raises RegistryError.
void delete_tree(const RegistryKey& parent, const std::string& subkey);

// How many keys there are below a key, the key itself included.
std::size_t count_keys(const RegistryKey& key);

}  // namespace keywright::tool
