#include "store/listing.h"

#include "base/names.h"

#include <algorithm>

namespace keywright::registry {
namespace {

// The entries a window starts with, and the most it grows to.
constexpr std::size_t first_window_entries = 16;
constexpr std::size_t largest_window_entries = 4096;

// Fills `entry` (a new one, built in place) from a row.
void read_entry(const sqlite::Statement& row, bool values, bool with_fold, Entry& entry)
{
    entry.name = row.text(0);
    if (with_fold)
        entry.fold = row.blob_bytes(1);
    // The third column is a value's type or a subkey's last-write time.
    if (!values) {
        entry.last_write = row.int64(2);
        return;
    }
    entry.type = static_cast<DWORD>(row.int64(2));
    // The fourth holds the data, or the size of data too large to list.
    if (row.is_integer(3)) {
        entry.size = static_cast<std::size_t>(row.int64(3));
        return;
    }
    const std::string_view data = row.blob_bytes(3);
    entry.size = data.size();
    entry.has_data = true;
    entry.data = data;
}

}  // namespace

RefillPlan ListingCursor::plan(DWORD index, bool growing) const
{
    RefillPlan plan;
    plan.index = index;
    plan.generation = window.generation;
    plan.max_entries =
        growing ? std::clamp(next_entries * 4, first_window_entries, largest_window_entries) : first_window_entries;
    if (window.holds(index)) {
        plan.from = fold(window.entries[index - window.first].name);
        plan.inclusive = true;
        plan.can_seek = true;
    } else if (!window.entries.empty() && index == window.first + window.entries.size()) {
        plan.from = fold(window.entries.back().name);
        plan.can_seek = true;
    }
    return plan;
}

int fill_window(ListingStatements& statements, KeyId key, const RefillPlan& plan, std::int64_t generation,
                std::size_t max_bytes, ListingWindow& window)
{
    const bool seek = plan.can_seek && plan.generation == generation;
    sqlite::StatementUse use(!seek            ? statements.by_offset
                             : plan.inclusive ? statements.from_name
                                              : statements.past_name);
    use->bind(1, key);
    if (seek)
        use->bind_blob(2, plan.from);
    else
        use->bind(2, static_cast<std::int64_t>(plan.index));
    use->bind(3, static_cast<std::int64_t>(plan.max_entries));

    window = ListingWindow();
    // Room for the entries the window may hold, made once.
    window.entries.reserve(std::min(plan.max_entries, max_bytes / ReadCache::entry_overhead + 1));
    window.first = plan.index;
    window.generation = generation;
    int rc = SQLITE_ROW;
    while (window.bytes < max_bytes && (rc = use->step()) == SQLITE_ROW) {
        Entry& added = window.entries.emplace_back();
        read_entry(*use.operator->(), statements.values, plan.with_folds, added);
        window.bytes += added.name.size() + added.fold.size() + added.data.size() + ReadCache::entry_overhead;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        window = ListingWindow();
        return rc;
    }
    // A window cut short by its limits says nothing about the end.
    window.reaches_end = rc == SQLITE_DONE && window.entries.size() < plan.max_entries;
    return SQLITE_DONE;
}

}  // namespace keywright::registry
