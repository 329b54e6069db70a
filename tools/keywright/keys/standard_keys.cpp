/*
 * Says why a deletion must be refused when the key is a standard key or lies above one. Each
 * standard path is built as a full key name and compared with the key both ways through within.
 */
#include "keys/standard_keys.h"

#include "common/standard_keys.h"
#include "keys/key_within.h"
#include "text/printable.h"

#include <vector>

namespace keywright::tool {
namespace {

KeyName standard_key_name(const StandardKeyPath& standard)
{
    const char* root = standard.root == StandardRoot::current_user    ? "HKEY_CURRENT_USER"
                       : standard.root == StandardRoot::local_machine ? "HKEY_LOCAL_MACHINE"
                                                                      : "HKEY_USERS";
    return *parse_key_name(std::string(root) + "\\" + std::string(standard.path));
}

}  // namespace

std::optional<std::string> standard_key_refusal(const KeyName& key)
{
    bool is_standard = false;
    std::vector<KeyName> below;
    for (const StandardKeyPath& standard : standard_key_paths) {
        const KeyName name = standard_key_name(standard);
        // A standard key not within `key` is neither `key` nor below it, so it does not concern
        // this deletion.
        if (!within(name, key))
            continue;
        // Within each other both ways means the same key; within only one way means it lies below
        // `key`.
        if (within(key, name))
            is_standard = true;
        else
            below.push_back(name);
    }
    if (!is_standard && below.empty())
        return std::nullopt;
    // Only the first standard key found below is named, however many there are.
    std::string why = is_standard ? "it is a standard key" : "it holds a standard key, " + printable(below[0].full());
    if (is_standard && !below.empty())
        why += " and holds another, " + printable(below[0].full());
    return why + "; standard keys cannot be deleted";
}

}  // namespace keywright::tool
