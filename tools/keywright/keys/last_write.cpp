/*
 * Reads the key's info once. A gone key gives nothing only when may_be_gone is set; any other
 * error raises a Failure naming the key and its status.
 */
#include "keys/last_write.h"

#include "keys/key_tree.h"
#include "keys/registry_failure.h"
#include "text/printable.h"
#include "text/utc_time.h"

namespace keywright::tool {

std::optional<std::string> last_write_time(const KeyName& name, keywright::key_view key, bool may_be_gone)
{
    std::error_code ec;
    const keywright::key_info info = key.info(ec);
    if (may_be_gone && key_gone(ec))
        return std::nullopt;
    if (ec)
        fail("cannot read " + printable(name.full()), static_cast<LONG>(ec.value()));
    return utc_time_text(info.last_write_time);
}

}  // namespace keywright::tool
