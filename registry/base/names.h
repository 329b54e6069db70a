// Key paths and names as the registry understands them.
//
// Names are narrow text in UTF-8. They compare as the Windows registry
// compares them: code unit by code unit of their UTF-16 form, each mapped by
// the simple one-to-one case mapping (a letter and its lower case are one
// name when each is the other's simple case mapping: Ä and ä, Σ and σ, but
// not the Kelvin sign and k, ς and σ, or ß and SS), with no normalisation;
// characters above U+FFFF are compared as they are. Bytes that are not UTF-8
// are kept exactly and compare as bytes. Lengths are counted in UTF-16 code
// units, as the registry's limits are.
#pragma once

#include "registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace keywright::registry {

// Longest key name component and longest value name, in UTF-16 code units.
inline constexpr std::size_t max_key_name = 255;
inline constexpr std::size_t max_value_name = 16383;

// How many levels below a root a key may be, as on Windows.
inline constexpr std::size_t max_key_depth = 512;

// The form in which names are compared and sorted: the folded UTF-16 code
// units, big-endian, so that comparing the bytes compares the code units (a
// byte that is not UTF-8 stands as the code unit 0xDC00 + byte, which no UTF-8
// text produces). Two names are the same name when their folds are equal, and
// listings come out in the byte order of the folds.
std::string fold(std::string_view name);
// The same into `out`, reusing its memory; returns it.
const std::string& fold(std::string_view name, std::string& out);

// The length of a name in UTF-16 code units (a byte that is not UTF-8 counts as one).
std::size_t utf16_length(std::string_view name);

// Whether a name is at most `limit` UTF-16 code units long.
inline bool within_limit(std::string_view name, std::size_t limit)
{
    // Bytes bound the code units from above: most names need no count.
    return name.size() <= limit || utf16_length(name) <= limit;
}

// Splits a subkey path into its components. Doubled and trailing separators
// are ignored; a leading one is ERROR_BAD_PATHNAME, and a component longer
// than max_key_name is ERROR_INVALID_PARAMETER. A null or empty path gives no
// components, which names the key itself.
LONG split_key_path(const char* path, std::vector<std::string_view>& components);

}  // namespace keywright::registry
