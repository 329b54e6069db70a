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

}  // namespace keywright::tool
