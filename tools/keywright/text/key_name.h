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
    // This key's own name within the key above it.
    std::string leaf() const;
    // The same key named from its own tree: HKEY_CLASSES_ROOT and
    // HKEY_CURRENT_CONFIG are other names for keys below HKEY_LOCAL_MACHINE,
    // as on Windows, and give their names there; other names stay as they are.
    KeyName canonical() const;
};

// The roots' names, long and short: HKEY_CLASSES_ROOT, HKCR, ...
std::vector<std::string> root_names();

// The roots as a message lists them: "HKEY_CLASSES_ROOT or HKCR, ...".
std::string root_choices();

// `name` below the key at `path` ("" for a root): path\name.
std::string key_path_below(std::string_view path, std::string_view name);

// The names a key path is made of, in order; empty names (of separators
// doubled or at an end) are passed over.
std::vector<std::string_view> key_path_names(std::string_view path);

// Reads a key name; nothing when its root is not one of the predefined roots.
// Separators at the end are dropped.
std::optional<KeyName> parse_key_name(std::string_view text);

}  // namespace keywright::tool
