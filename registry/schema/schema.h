// The layout of a store: its tables, the keys every store holds, the version
// that names the layout, and the upgrade of a store made with an older one.
#pragma once

#include "base/store_types.h"
#include "common/root_paths.h"
#include "common/standard_keys.h"
#include "registry.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::registry {

// The layout this build writes. Stores of older layouts are upgraded in place
// when they are opened for writing.
inline constexpr std::int64_t store_layout = 5;

// The three roots that are keys of their own. HKEY_CLASSES_ROOT and
// HKEY_CURRENT_CONFIG are other names for keys below HKEY_LOCAL_MACHINE.
inline constexpr KeyId current_user_key = 2;
inline constexpr KeyId local_machine_key = 3;
inline constexpr KeyId users_key = 4;
inline constexpr std::string_view classes_root_path = root_paths::classes_root;
inline constexpr std::string_view current_config_path = root_paths::current_config;

// The keys every store holds (common/standard_keys.h), by the key id of their root.
struct StandardKey {
    KeyId root;
    std::string_view path;
};
constexpr KeyId root_key(StandardRoot root)
{
    switch (root) {
    case StandardRoot::current_user:
        return current_user_key;
    case StandardRoot::local_machine:
        return local_machine_key;
    case StandardRoot::users:
        break;
    }
    return users_key;
}
constexpr std::array<StandardKey, standard_key_paths.size()> standard_key_ids()
{
    std::array<StandardKey, standard_key_paths.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = {root_key(standard_key_paths[i].root), standard_key_paths[i].path};
    return keys;
}
inline constexpr auto standard_keys = standard_key_ids();

// Makes the database of `db` a store of the current layout: initialises an
// empty file (when `may_initialise`), upgrades an older layout in one
// transaction (every key, value and spelling kept; `notes` says what an
// upgrade had to rename), and refuses anything else with `error` saying why
// (another program's database, an empty file it may not initialise, a newer
// layout). A file that may not be written (`may_write` false) is only
// checked: it must already hold a store of the current layout.
LONG prepare_schema(sqlite3* db, bool may_write, bool may_initialise, std::string& error,
                    std::vector<std::string>& notes);

}  // namespace keywright::registry
