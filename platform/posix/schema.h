// The layout of a store: its tables and triggers, the version that names
// them, and the upgrade of a store made with an older layout.
#pragma once

#include "registry.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace keywright::registry {

// The layout this build writes. Stores of older layouts are upgraded in place
// when they are opened for writing.
inline constexpr std::int64_t store_layout = 3;

// Makes the database of `db` a store of the current layout: initialises an
// empty file, upgrades an older layout in one transaction (every key, value
// and spelling kept), and refuses anything else with `error` saying why
// (another program's database, a newer layout). A store opened read-only is
// only checked: it must already have the current layout.
LONG prepare_schema(sqlite3* db, bool read_only, std::string& error);

}  // namespace keywright::registry
