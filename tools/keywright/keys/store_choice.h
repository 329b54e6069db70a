// Which store the tool works on: the one --store chose, or else the default
// (KEYWRIGHT_REGISTRY, or the user's own).
#pragma once

#include <string>

namespace keywright::tool {

void choose_store(const std::string& path);
std::string chosen_store();
// True when the store was named, by --store or KEYWRIGHT_REGISTRY, rather
// than being the user's own.
bool store_was_named();
// Whether there is a file at `path` (":memory:" names none).
bool store_exists(const std::string& path);
// Raises Failure when there is no store file at `path`.
void require_store(const std::string& path);

}  // namespace keywright::tool
