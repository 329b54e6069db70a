#include "keys/key_within.h"

#include "posix/registry_store.h"

#include <algorithm>
#include <string>
#include <vector>

namespace keywright::tool {
namespace {

// The names of a key's path from its own root, folded as the registry
// compares names, so that two spellings of one key give the same.
std::vector<std::u16string> folded_path(const KeyName& name)
{
    std::vector<std::u16string> path;
    for (const std::string_view part : key_path_names(name.path))
        path.push_back(keywright::registry::folded_name(part));
    return path;
}

}  // namespace

bool within(const KeyName& inner, const KeyName& outer)
{
    const KeyName real_inner = inner.canonical(), real_outer = outer.canonical();
    if (real_inner.root != real_outer.root)
        return false;
    const auto inner_path = folded_path(real_inner), outer_path = folded_path(real_outer);
    return inner_path.size() >= outer_path.size() &&
           std::equal(outer_path.begin(), outer_path.end(), inner_path.begin());
}

}  // namespace keywright::tool
