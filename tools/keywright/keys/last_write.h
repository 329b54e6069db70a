// A key's last-write time, as the tool shows it.
#pragma once

#include "keywright/key.h"
#include "text/key_name.h"

#include <optional>
#include <string>

namespace keywright::tool {

// The time the key or one of its values was last written, in UTC
// ("2026-12-13T09:15:02Z"). None for a key that another process deleted
// meanwhile, when it `may_be_gone` (a key met below the one asked for); any
// other failure raises a Failure, "cannot read KEY: why".
std::optional<std::string> last_write_time(const KeyName& name, keywright::key_view key, bool may_be_gone);

}  // namespace keywright::tool
