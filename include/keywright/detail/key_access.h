// The base of the operation templates: how they reach the handle of the key
// type that derives from them (Derived::get()), and how they make a listing
// of it.
#pragma once

#include "../listing.h"
#include "registry.h"

#include <system_error>
#include <utility>

namespace keywright::detail {

template <class Derived>
class key_access {
protected:
    const Derived& derived() const { return static_cast<const Derived&>(*this); }
    HKEY handle() const { return derived().get(); }

    // A listing of a key that stays the caller's.
    template <class Listing>
    listing_range<Listing, borrowed_key> listing(std::error_code* ec) const&
    {
        return {{handle()}, ec};
    }
    // A listing of a temporary key, which the listing then holds.
    template <class Listing>
    listing_range<Listing, Derived> listing(std::error_code* ec) &&
    {
        return {std::move(static_cast<Derived&>(*this)), ec};
    }
    // A listing of a const temporary: an owning key cannot give its handle
    // up, so the listing holds a handle of its own to the same key.
    template <class Listing>
    auto listing(std::error_code* ec) const&&
    {
        if constexpr (Derived::owns_its_key) {
            HKEY own = nullptr;
            RegOpenKeyExA(handle(), nullptr, 0, KEY_READ, &own);  // a failure shows at the first step
            return listing_range<Listing, Derived>{Derived(own), ec};
        } else {
            return listing_range<Listing, borrowed_key>{{handle()}, ec};
        }
    }
};

}  // namespace keywright::detail
