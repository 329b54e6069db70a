// Listings by index, through the windows that each open handle keeps
// (listing.h): a step that its window holds costs no SQL; any other reads a
// window, outside the cache's lock, through the reading connection or the
// calling thread's batch.

#include "base/status.h"
#include "store/store.h"

#include <algorithm>
#include <optional>

namespace keywright::registry {
namespace {

// The most a window holds.
constexpr std::size_t window_bytes = std::size_t{256} * 1024;

}  // namespace

LONG Store::list(ListingId listing, KeyId key, bool values, DWORD index, FunctionRef<void(const Entry&)> use)
{
    Batch* batch = nullptr;
    if (batch_state(batch) == BatchState::lost)
        return ERROR_REGISTRY_IO_FAILED;
    const std::uint64_t serial = batch ? batch->serial : 0;
    RefillPlan plan;
    ReadCache::Ticket ticket;
    std::size_t allowance = 0;
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        // A window read through a batch holds what only that batch sees, and
        // stays right until the batch writes to the key; any other holds
        // committed data, and stays right until anything may have changed it.
        const bool usable = batch != nullptr || revalidate();
        ListingCursor& cursor = listings_[listing][values ? 1 : 0];
        const bool current = usable && cursor.epoch != 0 && cursor.batch == serial && cursor.key == key &&
                             cursor.stamp == cache_.stamp(key) && (batch != nullptr || cursor.epoch == cache_.epoch());
        if (current && cursor.window.holds(index)) {
            use(cursor.window.entries[index - cursor.window.first]);
            return ERROR_SUCCESS;
        }
        if (current && cursor.window.reaches_end && index >= cursor.window.first)
            return ERROR_NO_MORE_ITEMS;
        plan = cursor.plan(index, current);
        ticket = cache_.ticket(key);
        allowance = std::min(window_bytes, cache_.window_allowance());
    }

    ListingWindow window;
    {
        StoreConnection* connection = batch ? batch->connection.get() : &reader_;
        std::optional<Reading> reading;  // the key's row and its window, read at once
        if (!batch)
            reading.emplace(*this, true);
        KeyRow row;
        if (const LONG status = connection->read_key(key, row); status != ERROR_SUCCESS)
            return status;
        if (const LONG status = connection->fill_window(values, key, plan, row.generation, allowance, window);
            status != ERROR_SUCCESS)
            return status;
    }

    std::lock_guard<std::mutex> state(state_mutex_);
    const bool found = window.holds(index);
    if (found)
        use(window.entries[index - window.first]);
    // Kept for the next steps, unless the handle was closed meanwhile.
    if (const auto open = listings_.find(listing); open != listings_.end()) {
        ListingCursor& cursor = open->second[values ? 1 : 0];
        cursor.charge.set(cache_, window.bytes);
        cursor.window = std::move(window);
        cursor.key = key;
        cursor.epoch = ticket.epoch;
        cursor.stamp = ticket.stamp;
        cursor.batch = serial;
        cursor.next_entries = plan.max_entries;
        // Many handles listing at once share the cache's budget: past it,
        // the others' windows go.
        if (cache_.windows_over_budget()) {
            for (auto& [other, cursors] : listings_) {
                if (other != listing) {
                    cursors[0].clear();
                    cursors[1].clear();
                }
            }
        }
    }
    return found ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
}

void Store::forget_listing(ListingId listing)
{
    std::lock_guard<std::mutex> state(state_mutex_);
    listings_.erase(listing);
}

}  // namespace keywright::registry
