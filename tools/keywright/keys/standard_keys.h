// The standard keys, which every store holds and nobody may delete, as the
// tool names them when a deletion would take one away.
#pragma once

#include "text/key_name.h"

#include <optional>
#include <string>

namespace keywright::tool {

// Why `key` and everything below it cannot be deleted when it is a standard
// key or holds one, naming that key; nothing otherwise.
std::optional<std::string> standard_key_refusal(const KeyName& key);

}  // namespace keywright::tool
