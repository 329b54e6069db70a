/*
 * Keeps child, key and value lookups in maps keyed by a key id, plus a folded name where one
 * applies. Their bytes and the listing windows' bytes are counted against one budget. When an
 * addition would go over it, every lookup is dropped at once, but the windows are not. An absence
 * is remembered too, as a 0 or an empty optional, so a negative answer also saves a query.
 */
#include "read_cache.h"

namespace keywright::registry {
namespace {

// The smallest window worth reading: a few entries' names.
constexpr std::size_t smallest_window = 4096;

// Makes `out` the cache key of a key id and a folded name, reusing its memory.
const std::string& cache_key(KeyId key, std::string_view folded, std::string& out)
{
    // The id's raw bytes have a fixed width, so the folded name that follows can never blur into
    // the id.
    out.assign(reinterpret_cast<const char*>(&key), sizeof key);
    out.append(folded);
    return out;
}

}  // namespace

void ReadCache::clear()
{
    children_.clear();
    keys_.clear();
    values_.clear();
    // window_bytes_ stays: windows are given back through their WindowCharge.
    lookup_bytes_ = 0;
}

void ReadCache::make_room(std::size_t bytes)
{
    // With a budget of 4194304, lookups at 4194000, no windows and 400 more, the total goes over:
    // all lookups go, and the count restarts at 400.
    if (lookup_bytes_ + window_bytes_ + bytes > budget)
        clear();
    lookup_bytes_ += bytes;
}

void ReadCache::add_window_bytes(std::size_t bytes)
{
    window_bytes_ += bytes;
    if (lookup_bytes_ + window_bytes_ > budget)
        clear();
}

std::size_t ReadCache::window_allowance() const
{
    // With windows at 4192000, adding 4096 reaches the budget, so the allowance is 4096 and not
    // the 2304 left.
    return window_bytes_ + smallest_window < budget ? budget - window_bytes_ : smallest_window;
}

ReadCache::Lookup ReadCache::child(KeyId parent, std::string_view folded, KeyId& child) const
{
    const auto found = children_.find(cache_key(parent, folded, probe_));
    if (found == children_.end())
        return Lookup::miss;
    if (found->second == 0)
        return Lookup::absent;
    child = found->second;
    return Lookup::found;
}

void ReadCache::remember_child(KeyId parent, std::string_view folded, std::optional<KeyId> child)
{
    std::string key = cache_key(parent, folded, probe_);
    make_room(key.size() + ReadCache::entry_overhead);
    children_.insert_or_assign(std::move(key), child.value_or(0));
}

ReadCache::Lookup ReadCache::key(KeyId id, KeyRow& row) const
{
    const auto found = keys_.find(id);
    if (found == keys_.end())
        return Lookup::miss;
    if (!found->second)
        return Lookup::absent;
    row = *found->second;
    return Lookup::found;
}

void ReadCache::remember_key(KeyId id, std::optional<KeyRow> row)
{
    make_room(ReadCache::entry_overhead);
    keys_.insert_or_assign(id, row);
}

ReadCache::Lookup ReadCache::value(KeyId key, std::string_view folded, const ValueView*& value) const
{
    const auto found = values_.find(cache_key(key, folded, probe_));
    if (found == values_.end())
        return Lookup::miss;
    if (!found->second)
        return Lookup::absent;
    value = &found->second->view;
    return Lookup::found;
}

void ReadCache::remember_value(KeyId key, std::string_view folded, std::optional<ValueView> value)
{
    // An oversized value is not remembered at all, not even as present.
    if (value && value->data.size() > largest_value)
        return;
    std::string cached_key = cache_key(key, folded, probe_);
    make_room(cached_key.size() + ReadCache::entry_overhead + (value ? value->data.size() : 0));
    // The view points into the slot's own string, which keeps its place because map nodes do not
    // move on rehash.
    auto& slot = values_.insert_or_assign(std::move(cached_key), std::nullopt).first->second;
    if (value) {
        slot.emplace(CachedValue{std::string(value->data), {}});
        slot->view = ValueView{value->type, slot->data};
    }
}

}  // namespace keywright::registry
