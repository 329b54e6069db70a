// The keys every store holds below its roots, as the Windows registry does:
// programs open them without creating them, and nobody may delete them. The
// registry service makes and keeps them; the tool names them when a deletion
// would take one away. A key's parents come before it.
#pragma once

#include "common/root_paths.h"

#include <array>
#include <string_view>

namespace keywright {

// The roots that are keys of their own.
enum class StandardRoot { current_user, local_machine, users };

struct StandardKeyPath {
    StandardRoot root;
    std::string_view path;
};

inline constexpr std::array<StandardKeyPath, 8> standard_key_paths = {{
    {StandardRoot::local_machine, "SOFTWARE"},
    {StandardRoot::local_machine, root_paths::classes_root},
    {StandardRoot::local_machine, "SYSTEM"},
    {StandardRoot::local_machine, "SYSTEM\\CurrentControlSet"},
    {StandardRoot::local_machine, "SYSTEM\\CurrentControlSet\\Hardware Profiles"},
    {StandardRoot::local_machine, root_paths::current_config},
    {StandardRoot::users, ".DEFAULT"},
    {StandardRoot::current_user, "Software"},
}};

}  // namespace keywright
