// The limits the registry sets on names and sizes, and which one a write
// broke, in words: the registry itself says no more than "invalid".
#pragma once

#include "text/key_name.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace keywright::tool {

// Names are counted in UTF-16 code units, as Windows counts them.
inline constexpr std::size_t longest_key_name = 255;
inline constexpr std::size_t longest_value_name = 16383;
// Levels below a root, counted in the key's own tree (HKEY_CLASSES_ROOT lies
// two levels below HKEY_LOCAL_MACHINE).
inline constexpr std::size_t deepest_key = 512;
// What the store holds in one value: its data and name together.
inline constexpr std::size_t store_entry_limit = 1000000000;

// The limit that `key` breaks: one of its names too long, or too deep a key.
std::optional<std::string> key_limit_broken(const KeyName& key);

// The limit that a value named `name` with `data_size` bytes breaks.
std::optional<std::string> value_limit_broken(std::string_view name, std::size_t data_size);

}  // namespace keywright::tool
