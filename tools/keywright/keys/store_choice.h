// Which stores the tool works on: the user's, the one --store chose, or else
// the default (KEYWRIGHT_REGISTRY, or the user's own); and the machine store
// that holds HKEY_LOCAL_MACHINE, the one --machine-store chose, or else the
// default (KEYWRIGHT_MACHINE_REGISTRY, or the machine's own).
#pragma once

#include <string>

namespace keywright::tool {

void choose_store(const std::string& path);
std::string chosen_store();
void choose_machine_store(const std::string& path);
std::string chosen_machine_store();
// True when --machine-store chose the machine store.
bool machine_store_was_chosen();
// True when the store was named, by --store or KEYWRIGHT_REGISTRY, rather
// than being the user's own.
bool store_was_named();
// Whether there is a file at `path` (":memory:" names none).
bool store_exists(const std::string& path);
// Raises Failure when there is no store file at `path`.
void require_store(const std::string& path);

}  // namespace keywright::tool
