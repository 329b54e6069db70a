// Upgrading a store made with an older layout to the current one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keywright::registry {

inline constexpr std::int64_t oldest_upgradable_layout = 2;

// Runs every step from `layout` to the current one, inside the caller's
// transaction, and makes the current triggers. Where two names become one
// (names that compared as different under an older layout compare as the same
// now), the one made later is renamed with a visible suffix and `notes` says
// so; the notes are kept in the store too (table upgrade_notes). SQLite result codes.
int upgrade_layout(sqlite3* db, std::int64_t layout, std::vector<std::string>& notes);

}  // namespace keywright::registry
