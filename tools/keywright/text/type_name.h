// Value types by name, as the tool shows and reads them.
#pragma once

#include "common/text_types.h"
#include "registry.h"

#include <optional>
#include <string>
#include <string_view>

namespace keywright::tool {

// A type as the tool shows it: its name, "REG_SZ" (the layer's), or for a
// type without one its number, "0x1234".
std::string shown_type(DWORD type);

// The type a name stands for (case-insensitive), of those the tool can write.
std::optional<DWORD> parse_type_name(std::string_view name);

}  // namespace keywright::tool
