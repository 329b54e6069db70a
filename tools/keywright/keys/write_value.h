// Writing a value to the store from bytes held elsewhere.
#pragma once

#include "keywright/key.h"

#include <string>
#include <string_view>

namespace keywright::tool {

// Writes the value from `data` as it is. (The layer's set_value takes a
// keywright::value, which would hold a second copy of a large value.)
// Raises keywright::registry_error.
void write_value(keywright::key_view key, const std::string& name, DWORD type, std::string_view data);

}  // namespace keywright::tool
