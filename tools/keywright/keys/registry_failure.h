// What the tool says when the registry refuses something.
#pragma once

#include "registry.h"
#include "text/key_name.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace keywright::tool {

// A registry status in words (the layer's), or that the store is read-only.
std::string status_reason(LONG status);

// Why the registry refused to open or write `key`, or its value `value_name`
// with `data_size` bytes of data: the limit broken when the status is
// ERROR_INVALID_PARAMETER and one was, else status_reason(status).
std::string refusal_reason(LONG status, const KeyName& key, std::optional<std::string_view> value_name = std::nullopt,
                           std::size_t data_size = 0);

// Raises Failure: "WHAT: WHY", WHY the registry status in words; the store's
// own complaint instead when it has one.
[[noreturn]] void fail(const std::string& what, LONG status);
[[noreturn]] void fail(const std::string& message);

}  // namespace keywright::tool
