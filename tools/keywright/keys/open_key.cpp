/*
 * Opens or probes a key the user named and turns any registry status into a Failure that names the
 * key. open_key tells a missing key apart from other refusals, and key_exists asks the key's root
 * whether the path is there below it.
 */
#include "keys/open_key.h"

#include "keys/registry_failure.h"
#include "text/printable.h"

namespace keywright::tool {

keywright::key open_key(const KeyName& name, REGSAM access)
{
    std::error_code ec;
    keywright::key key = keywright::open(name.root, name.path, access, ec);
    if (ec == keywright::errc::not_found)
        fail("cannot open " + printable(name.full()) + ": no such key");
    if (ec)
        fail("cannot open " + printable(name.full()), static_cast<LONG>(ec.value()));
    return key;
}

bool key_exists(const KeyName& name)
{
    std::error_code ec;
    // A missing key is not an error here: only a status that leaves the answer unknown fails.
    const bool found = keywright::key_view(name.root).contains_subkey(name.path, ec);
    if (ec)
        fail("cannot open " + shortened(name.full()) + ": " + refusal_reason(static_cast<LONG>(ec.value()), name));
    return found;
}

}  // namespace keywright::tool
