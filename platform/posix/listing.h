// Listings by index, read ahead in windows.
//
// A listing behaves exactly as if every step started from the beginning:
// index i is the i-th subkey or value in folded-name order at the time of the
// call. A window of consecutive entries read in one go makes each step cost
// O(1): it serves while nothing has been committed anywhere, and after a
// commit it is refilled by one index seek past its last entry when the key's
// entries have not changed since (its generation), else from the start.
#pragma once

#include "read_cache.h"
#include "sqlite.h"
#include "store_types.h"

#include <cstdint>
#include <vector>

namespace keywright::registry {

// The statements for one kind of listing: by offset from the start (?2) and
// by seek past a folded name (?2), each for at most ?3 rows of key ?1.
struct ListingStatements {
    sqlite::Statement by_offset;
    sqlite::Statement by_seek;
};

// Where one handle's listing of one kind stands.
struct ListingCursor {
    std::uint64_t epoch = 0;  // the store's commit epoch when the window was read; 0: none
    std::int64_t generation = -1;
    DWORD first = 0;  // the index of window[0]
    bool reaches_end = false;
    std::vector<Entry> window;
    WindowCharge charge;

    // Drops the window, its memory with it.
    void clear()
    {
        epoch = 0;
        std::vector<Entry>().swap(window);
        charge.reset();
    }
};

// Refills `cursor` with a window of the entries of `key` from `index`, whose
// generation is `generation`: at most `max_entries`, stopping once the window
// holds `max_bytes`, charged to `cache`. Returns an SQLite result code
// (SQLITE_DONE on success).
int fill_window(ListingStatements& statements, KeyId key, DWORD index, std::int64_t generation, std::size_t max_entries,
                std::size_t max_bytes, ReadCache& cache, ListingCursor& cursor);

}  // namespace keywright::registry
