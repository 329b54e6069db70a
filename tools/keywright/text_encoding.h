// Conversion between the UTF-8 text the store holds and the UTF-16LE that
// version 5 registry files use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keywright::tool {

// UTF-16LE bytes to UTF-8; nothing when the bytes are not valid UTF-16.
std::optional<std::string> utf16le_to_utf8(std::string_view utf16);

// UTF-8 to UTF-16LE bytes; nothing when the text is not valid UTF-8.
std::optional<std::string> utf8_to_utf16le(std::string_view utf8);

}  // namespace keywright::tool
