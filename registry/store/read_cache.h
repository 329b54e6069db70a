// What this process has read from the store, kept between calls so that most
// reads cost no SQL: which child a name leads to, key rows, small values,
// what keys hold (counted), and for keys of few values, the knowledge that
// they hold no others.
//
// What it holds is valid until something changes it:
//  - a commit that this process did not make in a way the store can follow
//    (another process's, a batch's) makes everything stale at once, in O(1):
//    every entry carries the epoch it was read in, and an entry of an older
//    epoch is a miss (and is overwritten when read again);
//  - a write of this process's own erases just the entries it changed.
// A read that misses goes to the store without the lock that guards the
// cache, and takes a ticket first: what it read is kept only when nothing it
// covers changed meanwhile.
//
// Every key also has a stamp, bumped whenever this process changes the key
// (and whenever a key below it changes, since its listing shows their
// last-write times): listing windows remember the stamp they were read at.
//
// It holds about `budget` bytes at most: the lookups are dropped together
// when they (or a new listing window) would go over it; windows are made
// smaller when windows take the budget. A value larger than `largest_value`
// is never kept; it is read each time it is asked for.
//
// Not locked: the store guards it with its own lock.
#pragma once

#include "base/store_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace keywright::registry {

class ReadCache {
public:
    // The one number that bounds what a process keeps of the store.
    static constexpr std::size_t budget = std::size_t{4} << 20;
    static constexpr std::size_t largest_value = budget / 256;
    // What an entry costs besides its names and data: the map node or vector
    // slot, the strings' own bookkeeping, roughly.
    static constexpr std::size_t entry_overhead = 96;
    // A key of at most this many values is read whole on its second miss, so
    // that a value it lacks is known to be missing without asking again.
    static constexpr std::size_t whole_key_values = 128;

    enum class Lookup { miss, found, absent };

    // What a read that goes to the store saw first (see above).
    struct Ticket {
        std::uint64_t epoch = 0;
        std::uint64_t clears = 0;
        std::uint32_t stamp = 0;
        KeyId key = 0;
    };
    Ticket ticket(KeyId key) const { return Ticket{epoch_, clears_, stamp(key), key}; }
    bool still_valid(const Ticket& ticket) const
    {
        return ticket.epoch == epoch_ && ticket.clears == clears_ && ticket.stamp == stamp(ticket.key);
    }

    Lookup child(KeyId parent, std::string_view folded, KeyId& child) const;
    void remember_child(const Ticket& ticket, KeyId parent, std::string_view folded, std::optional<KeyId> child);

    Lookup key(KeyId id, KeyRow& row) const;
    void remember_key(const Ticket& ticket, KeyId id, std::optional<KeyRow> row);

    // What a key holds, counted (nothing: deleted).
    Lookup key_info(KeyId id, KeyInfo& info) const;
    void remember_key_info(const Ticket& ticket, KeyId id, std::optional<KeyInfo> info);

    // A found value stays valid until the next change to the cache.
    Lookup value(KeyId key, std::string_view folded, const StoredValue*& value) const;
    void remember_value(const Ticket& ticket, KeyId key, std::string_view folded, std::optional<StoredValue> value);
    // Marks the key's values as all known: a value not found then is absent.
    // Only after every one of them was remembered under the same ticket (a
    // value too large to keep makes the key's values not all known).
    void remember_whole_key(const Ticket& ticket, KeyId key);

    // Everything is stale: a commit this process cannot follow.
    void forget_everything() { ++epoch_; }
    // Drops every lookup (the store was closed).
    void clear()
    {
        clear_lookups();
        ++epoch_;
    }
    // What this process's own writes changed.
    void forget_key(KeyId key);
    void forget_value(KeyId key, std::string_view folded);
    void forget_child(KeyId parent, std::string_view folded);
    // Bumps the key's stamp: listing windows of it are read again.
    void touch(KeyId key) { ++stamps_[slot(key)]; }

    std::uint64_t epoch() const { return epoch_; }
    std::uint32_t stamp(KeyId key) const { return stamps_[slot(key)]; }

    // Listing windows: the bytes a new window may take, and the bytes that
    // windows hold (added when one is filled, taken off when it is dropped;
    // the lookups make room for them).
    std::size_t window_allowance() const;
    void add_window_bytes(std::size_t bytes);
    void remove_window_bytes(std::size_t bytes) { window_bytes_ -= bytes; }
    bool windows_over_budget() const { return window_bytes_ > budget; }

    std::size_t bytes() const { return lookup_bytes_ + window_bytes_; }

private:
    struct CachedValue {
        std::string data;
        StoredValue view;
    };
    template <class T>
    struct Stamped {
        T item;
        std::uint64_t epoch = 0;
    };

    // What is known of keys by their ids.
    template <class Item>
    using KeyMap = std::unordered_map<KeyId, Stamped<std::optional<Item>>>;
    template <class Item>
    Lookup find_by_key(const KeyMap<Item>& map, KeyId id, Item& item) const;
    template <class Item>
    void remember_by_key(KeyMap<Item>& map, const Ticket& ticket, KeyId id, std::optional<Item> item);

    using ValueMap = std::unordered_map<std::string, Stamped<std::optional<CachedValue>>>;
    using ValueEntry = ValueMap::value_type;
    // What a value's entry counts for in the budget.
    static std::size_t value_bytes(const ValueEntry& entry);

    // Makes room for `bytes` more, dropping every lookup when they would not fit.
    void make_room(std::size_t bytes);
    void clear_lookups();
    static std::size_t slot(KeyId key) { return static_cast<std::size_t>(key) % stamp_slots; }

    static constexpr std::size_t stamp_slots = 4096;

    std::unordered_map<std::string, Stamped<KeyId>> children_;  // parent id + folded name; 0: none
    KeyMap<KeyRow> keys_;                                       // nothing: deleted
    KeyMap<KeyInfo> infos_;                                     // nothing: deleted
    ValueMap values_;                                           // key id + folded name
    std::unordered_map<KeyId, std::uint64_t> whole_keys_;       // the epoch they were read in
    std::array<std::uint32_t, stamp_slots> stamps_{};
    std::uint64_t epoch_ = 1;
    std::uint64_t clears_ = 0;  // how often the lookups were dropped for room
    // The key of the last lookup, kept so that a lookup allocates nothing.
    mutable std::string probe_;
    std::size_t lookup_bytes_ = 0;
    std::size_t window_bytes_ = 0;
};

// The share of the cache's budget that one listing window holds, given back
// when the window is dropped or replaced.
class WindowCharge {
public:
    WindowCharge() = default;
    ~WindowCharge() { reset(); }
    WindowCharge(WindowCharge&& other) noexcept : cache_(other.cache_), bytes_(other.bytes_) { other.cache_ = nullptr; }
    WindowCharge& operator=(WindowCharge&& other) noexcept
    {
        if (this != &other) {
            reset();
            cache_ = other.cache_;
            bytes_ = other.bytes_;
            other.cache_ = nullptr;
        }
        return *this;
    }
    WindowCharge(const WindowCharge&) = delete;
    WindowCharge& operator=(const WindowCharge&) = delete;

    void set(ReadCache& cache, std::size_t bytes)
    {
        reset();
        cache.add_window_bytes(bytes);
        cache_ = &cache;
        bytes_ = bytes;
    }
    void reset()
    {
        if (cache_)
            cache_->remove_window_bytes(bytes_);
        cache_ = nullptr;
        bytes_ = 0;
    }

private:
    ReadCache* cache_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace keywright::registry
