// Ranges over a key's subkey names and its values, for range-for.
//
// A listing asks the registry for entry 0, 1, 2, ... and ends at the first
// index past the end, as listings by index do: an entry added or deleted
// meanwhile may be skipped or seen twice, but the listing always ends. A
// failure (an access mask without the right to list, a key deleted through
// another handle) ends it too: the throwing form raises registry_error from
// begin() or ++, the form given a std::error_code stores the status there.
// That error_code must outlive the listing.
#pragma once

#include "detail/calls.h"
#include "error.h"
#include "value.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

namespace keywright {

// One entry of a value listing; `for (const auto& [name, value] : key.values())`.
struct value_entry {
    std::string name;
    keywright::value value;
};

namespace detail {

// What a listing of a key that someone else owns holds.
struct borrowed_key {
    HKEY handle;
    HKEY get() const noexcept { return handle; }
};

struct subkey_listing {
    using entry = std::string;
    static constexpr const char* operation = "list subkeys";
    static LONG fetch(HKEY key, DWORD index, entry& out) { return subkey_at(key, index, out); }
};

struct value_listing {
    using entry = value_entry;
    static constexpr const char* operation = "list values";
    static LONG fetch(HKEY key, DWORD index, entry& out) { return value_at(key, index, out.name, out.value); }
};

}  // namespace detail

template <class Listing>
class listing_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = typename Listing::entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    // The end of every listing.
    listing_iterator() = default;

    // The first entry of the key's listing.
    listing_iterator(HKEY key, std::error_code* ec) : key_(key), ec_(ec) { fetch(); }

    reference operator*() const { return entry_; }
    pointer operator->() const { return &entry_; }

    listing_iterator& operator++()
    {
        ++index_;
        fetch();
        return *this;
    }

    listing_iterator operator++(int)
    {
        listing_iterator before = *this;
        ++*this;
        return before;
    }

    friend bool operator==(const listing_iterator& a, const listing_iterator& b)
    {
        return a.key_ == b.key_ && (a.key_ == nullptr || a.index_ == b.index_);
    }
    friend bool operator!=(const listing_iterator& a, const listing_iterator& b) { return !(a == b); }

private:
    void fetch()
    {
        const LONG status = Listing::fetch(key_, index_, entry_);
        if (status == ERROR_SUCCESS)
            return;
        key_ = nullptr;  // the end
        if (status == ERROR_NO_MORE_ITEMS)
            return;
        if (ec_ == nullptr)
            throw registry_error(status_code(status), Listing::operation);
        *ec_ = status_code(status);
    }

    HKEY key_ = nullptr;
    DWORD index_ = 0;
    value_type entry_{};
    std::error_code* ec_ = nullptr;
};

// A listing of the key held by `Holder`: a key_view, or a key that the
// listing owns (when listing a temporary key, which then lives as long).
template <class Listing, class Holder>
class listing_range {
public:
    listing_range(Holder holder, std::error_code* ec) : holder_(std::move(holder)), ec_(ec) {}

    listing_iterator<Listing> begin() const
    {
        if (ec_ != nullptr)
            ec_->clear();
        return {holder_.get(), ec_};
    }
    listing_iterator<Listing> end() const { return {}; }

private:
    Holder holder_;
    std::error_code* ec_;
};

}  // namespace keywright
