/*
 * Fills a handle's listing window from the store. fill_window continues by an index seek when the
 * asked index directly follows the current window under the same generation, and otherwise counts
 * an offset from the start. It reads rows through entry_from until the entry or byte limit is
 * reached, then charges the window's bytes to the cache. The cursor is cleared before any row is
 * read, so a failed step leaves it empty.
 */
#include "listing.h"

namespace keywright::registry {
namespace {

Entry entry_from(const sqlite::Statement& row)
{
    Entry entry;
    entry.name = std::string(row.text(0));
    entry.fold = std::string(row.blob_bytes(1));
    entry.number = row.int64(2);
    entry.size = static_cast<std::size_t>(row.int64(3));
    if (const unsigned char* data = row.blob(4)) {
        entry.data.assign(reinterpret_cast<const char*>(data), row.bytes(4));
        entry.has_data = true;
    } else {
        // Null data with a nonzero size means the value's data is not held in the window and must
        // be read separately.
        entry.has_data = entry.size == 0;
    }
    return entry;
}

}  // namespace

int fill_window(ListingStatements& statements, KeyId key, DWORD index, std::int64_t generation, std::size_t max_entries,
                std::size_t max_bytes, ReadCache& cache, ListingCursor& cursor)
{
    // Continuing where the window ended, over entries that have not changed
    // since, is one index seek; anything else counts from the start.
    const bool continues =
        cursor.generation == generation && !cursor.window.empty() && index == cursor.first + cursor.window.size();
    // Copied before clear(), which frees the window.
    const std::string last = continues ? cursor.window.back().fold : std::string();
    cursor.clear();
    sqlite::StatementUse use(continues ? statements.by_seek : statements.by_offset);
    use->bind(1, key);
    if (continues)
        use->bind_blob(2, last);
    else
        use->bind(2, static_cast<std::int64_t>(index));
    use->bind(3, static_cast<std::int64_t>(max_entries));

    cursor.first = index;
    cursor.generation = generation;
    cursor.window.reserve(max_entries);
    std::size_t bytes = 0;
    int rc = SQLITE_ROW;
    // The byte limit is checked before each step, so a window can go past max_bytes by its last
    // entry.
    while (bytes < max_bytes && (rc = use->step()) == SQLITE_ROW) {
        cursor.window.push_back(entry_from(*use.operator->()));
        const Entry& added = cursor.window.back();
        bytes += added.name.size() + added.fold.size() + added.data.size() + ReadCache::entry_overhead;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        cursor.clear();
        return rc;
    }
    // A window cut short by its limits says nothing about the end.
    cursor.reaches_end = rc == SQLITE_DONE && cursor.window.size() < max_entries;
    cursor.charge.set(cache, bytes);
    return SQLITE_DONE;
}

}  // namespace keywright::registry
