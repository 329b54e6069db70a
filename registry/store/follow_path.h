// Following a key path down from a key, one component at a time: the one
// walk for the store's cached lookups and a batch's own connection alike.
#pragma once

#include "base/names.h"
#include "base/store_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace keywright::registry {

// The key at `path` below `start`, through `child_of(parent, folded, child)`
// and `key_row(key, row)` (statuses as the store's). Nothing below a deleted
// key can be found: then the status says that the start is gone, not that the
// path is missing. An empty path names `start`, which must be alive.
template <class ChildOf, class KeyRowOf>
LONG follow_path(KeyId start, const std::vector<std::string_view>& path, std::string& folded, ChildOf&& child_of,
                 KeyRowOf&& key_row, KeyId& found)
{
    KeyId current = start;
    for (const auto component : path) {
        const LONG status = child_of(current, fold(component, folded), current);
        if (status == ERROR_FILE_NOT_FOUND && current == start) {
            KeyRow ignored;
            const LONG alive = key_row(start, ignored);
            return alive == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : alive;
        }
        if (status != ERROR_SUCCESS)
            return status;
    }
    // A found child proves its parents alive; an empty path proves nothing.
    if (path.empty()) {
        KeyRow ignored;
        if (const LONG alive = key_row(start, ignored); alive != ERROR_SUCCESS)
            return alive;
    }
    found = current;
    return ERROR_SUCCESS;
}

}  // namespace keywright::registry
