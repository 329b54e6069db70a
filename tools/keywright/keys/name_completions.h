// The names the shells' completion offers for a word being typed: root
// names, the subkeys of a key and the value names of a key, as one word
// each, read from the store for the completion scripts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::tool {

// Opens the store at `path` for reading only when it exists: false when
// there is none, or it cannot be read. Nothing is made, neither the store nor
// a file beside it.
bool open_store_for_reading(const std::string& path);

// The roots, long and short, whose names begin with `typed` (without regard
// to case), each followed by a backslash: "HKCU\".
std::vector<std::string> root_completions(std::string_view typed);

// For `typed` holding a backslash: the subkeys of the key named before its
// last one whose names begin with what follows it, without regard to case as
// the registry compares names; each as the text up to that backslash (kept
// as typed), the subkey's name and a backslash. At most `limit` of them, in
// the store's order; nothing when that key cannot be opened.
std::vector<std::string> subkey_completions(std::string_view typed, std::size_t limit);

// The names of the values of the key `key` that begin with `typed`, without
// regard to case; the default value, which has no name, is left out. At most
// `limit` of them; nothing when the key cannot be opened.
std::vector<std::string> value_completions(std::string_view key, std::string_view typed, std::size_t limit);

}  // namespace keywright::tool
