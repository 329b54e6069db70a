// Key names as people write them: a root, long or short (HKEY_CURRENT_USER
// or HKCU), then the path below it, "HKCU\Software\Example".
#pragma once

#include "registry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::tool {

struct KeyName {
    HKEY root = nullptr;
    std::string root_name;  // the long form, as output spells it
    std::string path;       // below the root; empty for the root itself

    // The long form of the whole name.
    std::string full() const { return path.empty() ? root_name : root_name + '\\' + path; }
    // The name of a subkey of this key.
    KeyName child(const std::string& name) const;
    // The key above this one (a root is its own parent), and this key's own
    // name within it.
    KeyName parent() const;
    std::string leaf() const;
    // The same key named from its own tree: HKEY_CLASSES_ROOT and
    // HKEY_CURRENT_CONFIG are other names for keys below HKEY_LOCAL_MACHINE,
    // as on Windows, and give their names there; other names stay as they are.
    KeyName canonical() const;
};

// The roots' names, long and short: HKEY_CLASSES_ROOT, HKCR, ...
std::vector<std::string> root_names();

// Reads a key name; nothing when its root is not one of the predefined roots.
// Separators at the end are dropped.
std::optional<KeyName> parse_key_name(std::string_view text);

}  // namespace keywright::tool
