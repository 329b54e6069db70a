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
};

}  // namespace keywright::detail
