// What the tool says when the registry refuses something.
#pragma once

#include "registry.h"

#include <string>

namespace keywright::tool {

// A registry status in words (the layer's), or that the store is read-only.
std::string status_reason(LONG status);

// Raises Failure: "WHAT: WHY", WHY the registry status in words; the store's
// own complaint instead when it has one.
[[noreturn]] void fail(const std::string& what, LONG status);
[[noreturn]] void fail(const std::string& message);

}  // namespace keywright::tool
