// Key paths and names as the registry understands them: '\' separates key
// levels, names compare without regard to ASCII case, and each has a limit.
#pragma once

#include "registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace keywright::registry {

// Longest key name component and longest value name, in characters.
inline constexpr std::size_t max_key_name = 255;
inline constexpr std::size_t max_value_name = 16383;

// The form in which names are compared and sorted: ASCII letters lower-cased,
// every other byte unchanged. Listings come out in the byte order of this form.
std::string fold(std::string_view name);

// Splits a subkey path into its components. Doubled and trailing separators
// are ignored; a leading one is ERROR_BAD_PATHNAME, and a component longer
// than max_key_name is ERROR_INVALID_PARAMETER. A null or empty path gives no
// components, which names the key itself.
LONG split_key_path(const char* path, std::vector<std::string_view>& components);

}  // namespace keywright::registry
