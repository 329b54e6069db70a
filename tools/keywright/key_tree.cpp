/*
 * Lists subkeys by index until subkey_at gives nothing, then recurses: delete_tree empties each
 * subkey before deleting it, and count_keys adds one for each key it reaches.
 */
#include "key_tree.h"

namespace keywright::tool {

std::vector<std::string> subkey_names(const RegistryKey& key)
{
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        auto name = key.subkey_at(index);
        if (!name)
            return names;
        names.push_back(std::move(*name));
    }
}

void delete_tree(const RegistryKey& parent, const std::string& subkey)
{
    {
        // This inner scope closes the handle before the parent deletes the subkey.
        const RegistryKey key = RegistryKey::open(parent.handle(), subkey, KEY_READ);
        for (const std::string& name : subkey_names(key))
            delete_tree(key, name);
    }
    parent.delete_subkey(subkey);
}

std::size_t count_keys(const RegistryKey& key)
{
    std::size_t count = 1;
    for (const std::string& name : subkey_names(key))
        count += count_keys(RegistryKey::open(key.handle(), name, KEY_READ));
    return count;
}

}  // namespace keywright::tool
