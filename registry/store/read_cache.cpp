#include "store/read_cache.h"

namespace keywright::registry {
namespace {

// The smallest window worth reading: a few entries' names.
constexpr std::size_t smallest_window = 4096;

// Makes `out` the cache key of a key id and a folded name, reusing its memory.
const std::string& cache_key(KeyId key, std::string_view folded, std::string& out)
{
    out.assign(reinterpret_cast<const char*>(&key), sizeof key);
    out.append(folded);
    return out;
}

}  // namespace

std::size_t ReadCache::value_bytes(const ValueEntry& entry)
{
    return entry.first.size() + entry_overhead + (entry.second.item ? entry.second.item->data.size() : 0);
}

void ReadCache::clear_lookups()
{
    children_.clear();
    keys_.clear();
    infos_.clear();
    values_.clear();
    whole_keys_.clear();
    lookup_bytes_ = 0;
    ++clears_;
}

void ReadCache::make_room(std::size_t bytes)
{
    if (lookup_bytes_ + window_bytes_ + bytes > budget)
        clear_lookups();
    lookup_bytes_ += bytes;
}

void ReadCache::add_window_bytes(std::size_t bytes)
{
    window_bytes_ += bytes;
    if (lookup_bytes_ + window_bytes_ > budget)
        clear_lookups();
}

std::size_t ReadCache::window_allowance() const
{
    return window_bytes_ + smallest_window < budget ? budget - window_bytes_ : smallest_window;
}

ReadCache::Lookup ReadCache::child(KeyId parent, std::string_view folded, KeyId& child) const
{
    const auto found = children_.find(cache_key(parent, folded, probe_));
    if (found == children_.end() || found->second.epoch != epoch_)
        return Lookup::miss;
    if (found->second.item == 0)
        return Lookup::absent;
    child = found->second.item;
    return Lookup::found;
}

void ReadCache::remember_child(const Ticket& ticket, KeyId parent, std::string_view folded, std::optional<KeyId> child)
{
    if (!still_valid(ticket))
        return;
    std::string key = cache_key(parent, folded, probe_);
    if (children_.count(key) != 0)
        lookup_bytes_ -= key.size() + entry_overhead;  // replaced below, as a value is
    make_room(key.size() + entry_overhead);
    children_.insert_or_assign(std::move(key), Stamped<KeyId>{child.value_or(0), epoch_});
}

template <class Item>
ReadCache::Lookup ReadCache::find_by_key(const KeyMap<Item>& map, KeyId id, Item& item) const
{
    const auto found = map.find(id);
    if (found == map.end() || found->second.epoch != epoch_)
        return Lookup::miss;
    if (!found->second.item)
        return Lookup::absent;
    item = *found->second.item;
    return Lookup::found;
}

template <class Item>
void ReadCache::remember_by_key(KeyMap<Item>& map, const Ticket& ticket, KeyId id, std::optional<Item> item)
{
    if (!still_valid(ticket))
        return;
    if (map.count(id) == 0)
        make_room(entry_overhead);
    map.insert_or_assign(id, Stamped<std::optional<Item>>{item, epoch_});
}

ReadCache::Lookup ReadCache::key(KeyId id, KeyRow& row) const
{
    return find_by_key(keys_, id, row);
}

void ReadCache::remember_key(const Ticket& ticket, KeyId id, std::optional<KeyRow> row)
{
    remember_by_key(keys_, ticket, id, row);
}

ReadCache::Lookup ReadCache::key_info(KeyId id, KeyInfo& info) const
{
    return find_by_key(infos_, id, info);
}

void ReadCache::remember_key_info(const Ticket& ticket, KeyId id, std::optional<KeyInfo> info)
{
    remember_by_key(infos_, ticket, id, info);
}

ReadCache::Lookup ReadCache::value(KeyId key, std::string_view folded, const StoredValue*& value) const
{
    const auto found = values_.find(cache_key(key, folded, probe_));
    if (found != values_.end() && found->second.epoch == epoch_) {
        if (!found->second.item)
            return Lookup::absent;
        value = &found->second.item->view;
        return Lookup::found;
    }
    const auto whole = whole_keys_.find(key);
    return whole != whole_keys_.end() && whole->second == epoch_ ? Lookup::absent : Lookup::miss;
}

void ReadCache::remember_value(const Ticket& ticket, KeyId key, std::string_view folded,
                               std::optional<StoredValue> value)
{
    if (!still_valid(ticket) || (value && value->data.size() > largest_value))
        return;
    // What the entry holds is made before anything is counted or changed: a
    // copy that fails for want of memory leaves the cache as it was (never
    // an entry that says "absent", nor a count of bytes it does not hold).
    std::optional<CachedValue> item;
    if (value)
        item.emplace(CachedValue{std::string(value->data), {}});
    const std::string& probe = cache_key(key, folded, probe_);
    const std::size_t bytes = probe.size() + entry_overhead + (value ? value->data.size() : 0);
    // An entry read again (one made stale by a commit, most often) takes the
    // place of the old one, found once: only the difference counts.
    const auto old = values_.find(probe);
    const std::size_t others = old != values_.end() ? lookup_bytes_ - value_bytes(*old) : lookup_bytes_;
    std::optional<CachedValue>* slot = nullptr;
    if (old != values_.end() && others + window_bytes_ + bytes <= budget) {
        lookup_bytes_ = others + bytes;
        old->second = Stamped<std::optional<CachedValue>>{std::move(item), epoch_};
        slot = &old->second.item;
    } else {
        std::string cached_key = probe;
        lookup_bytes_ = others;
        make_room(bytes);
        slot =
            &values_
                 .insert_or_assign(std::move(cached_key), Stamped<std::optional<CachedValue>>{std::move(item), epoch_})
                 .first->second.item;
    }
    if (*slot)
        (*slot)->view = StoredValue{value->type, (*slot)->data};
}

void ReadCache::remember_whole_key(const Ticket& ticket, KeyId key)
{
    if (!still_valid(ticket))
        return;
    if (whole_keys_.count(key) == 0)
        make_room(entry_overhead);
    // Room made by dropping the lookups took the key's values with them: the
    // key is not known whole any more.
    if (!still_valid(ticket))
        return;
    whole_keys_.insert_or_assign(key, epoch_);
}

void ReadCache::forget_key(KeyId key)
{
    lookup_bytes_ -= (keys_.erase(key) + infos_.erase(key) + whole_keys_.erase(key)) * entry_overhead;
    touch(key);
}

void ReadCache::forget_value(KeyId key, std::string_view folded)
{
    if (const auto found = values_.find(cache_key(key, folded, probe_)); found != values_.end()) {
        lookup_bytes_ -= value_bytes(*found);
        values_.erase(found);
    }
    lookup_bytes_ -= whole_keys_.erase(key) * entry_overhead;
    touch(key);
}

void ReadCache::forget_child(KeyId parent, std::string_view folded)
{
    const std::string& key = cache_key(parent, folded, probe_);
    lookup_bytes_ -= children_.erase(key) * (key.size() + entry_overhead);
    touch(parent);
}

}  // namespace keywright::registry
