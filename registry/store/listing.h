// Listings by index, read ahead in windows.
//
// A listing behaves exactly as if every step started from the beginning:
// index i is the i-th subkey or value in folded-name order at the time of the
// call. A window of consecutive entries read in one go makes each step cost
// O(1) while nothing has changed. Once something may have (a commit, a write
// of this process's own to the key), a window is read again from the step's
// index: by one index seek from a name the old window holds when the key's
// entries are still the same ones (its generation), else by counting from the
// start. The windows of a listing that goes on grow, up to a limit, so that
// a small key listed again and again ends up in one window.
#pragma once

#include "base/sqlite.h"
#include "base/store_types.h"
#include "store/read_cache.h"

#include <cstdint>
#include <string>
#include <vector>

namespace keywright::registry {

// The statements for one kind of listing, each for at most ?3 rows of key ?1:
// by offset from the start (?2), from a folded name on (?2), and past a
// folded name (?2).
struct ListingStatements {
    bool values = false;  // a listing of values (else of subkeys)
    sqlite::Statement by_offset;
    sqlite::Statement from_name;
    sqlite::Statement past_name;
};

// Consecutive entries of one listing.
struct ListingWindow {
    std::vector<Entry> entries;
    DWORD first = 0;               // the index of entries[0]
    bool reaches_end = false;      // nothing follows the last entry
    std::int64_t generation = -1;  // the key's generation when it was read
    std::size_t bytes = 0;         // what it holds, as the cache counts it

    bool holds(DWORD index) const { return index >= first && index - first < entries.size(); }
};

// How to read a window from `index`: by seek from a name, when the key's
// entries are still those of `generation`; else by offset.
struct RefillPlan {
    DWORD index = 0;
    std::int64_t generation = -1;
    std::string from;        // the folded name to seek from
    bool inclusive = false;  // from that name on (else past it)
    bool can_seek = false;
    std::size_t max_entries = 0;
    bool with_folds = false;  // the entries carry their folded names (a listing needs only names)
};

// Where one handle's listing of one kind stands.
struct ListingCursor {
    ListingWindow window;
    KeyId key = 0;
    std::uint64_t epoch = 0;       // the cache's epoch when the window was read; 0: no window
    std::uint32_t stamp = 0;       // the key's stamp then
    std::uint64_t batch = 0;       // the batch whose connection read it; 0: committed data
    std::size_t next_entries = 0;  // how many entries the next window reads
    WindowCharge charge;

    // Drops the window, its memory with it.
    void clear()
    {
        epoch = 0;
        window = ListingWindow();
        charge.reset();
    }

    // How the window for a step at `index` is read: a listing that goes on
    // past a window that still holds (`growing`) reads more at once; one that
    // starts again after a change reads little, as it may want one entry only.
    RefillPlan plan(DWORD index, bool growing) const;
};

// Reads into `window` the entries of `key` that `plan` asks for, the key's
// generation now being `generation`: at most plan.max_entries, stopping once
// the window holds `max_bytes`. Returns an SQLite result code (SQLITE_DONE
// on success).
int fill_window(ListingStatements& statements, KeyId key, const RefillPlan& plan, std::int64_t generation,
                std::size_t max_bytes, ListingWindow& window);

}  // namespace keywright::registry
