// What this process has read from the store, kept between calls so that most
// reads cost no lock and no SQL: which child a name leads to, key rows, small
// values, and the listing windows of open handles.
//
// Everything it holds is valid only while nothing is committed anywhere (the
// store empties it when it sees a commit). It holds about `budget` bytes at
// most: the lookups are dropped together when they (or a new listing window)
// would go over it; windows are made smaller when windows take the budget,
// and when windows alone go over it the service drops the other handles'
// windows (windows_over_budget). A value larger than `largest_value` is never
// kept; it is read each time it is asked for.
#pragma once

#include "store_types.h"

#include <cstddef>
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

    enum class Lookup { miss, found, absent };

    Lookup child(KeyId parent, std::string_view folded, KeyId& child) const;
    void remember_child(KeyId parent, std::string_view folded, std::optional<KeyId> child);

    Lookup key(KeyId id, KeyRow& row) const;
    void remember_key(KeyId id, std::optional<KeyRow> row);

    // A found value stays valid until the next change to the cache.
    Lookup value(KeyId key, std::string_view folded, const ValueView*& value) const;
    void remember_value(KeyId key, std::string_view folded, std::optional<ValueView> value);

    // Drops every lookup.
    void clear();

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
        ValueView view;
    };

    // Makes room for `bytes` more, dropping every lookup when they would not fit.
    void make_room(std::size_t bytes);

    std::unordered_map<std::string, KeyId> children_;                     // parent id + folded name; 0: none
    std::unordered_map<KeyId, std::optional<KeyRow>> keys_;               // nothing: deleted
    std::unordered_map<std::string, std::optional<CachedValue>> values_;  // key id + folded name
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
