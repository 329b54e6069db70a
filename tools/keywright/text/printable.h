// Names and text as messages show them: control characters and bytes that
// are not valid UTF-8 escaped (\n, \r, \t, \xNN), so that a message is one
// line and says exactly what is there.
#pragma once

#include <string>
#include <string_view>

namespace keywright::tool {

std::string printable(std::string_view text);

// printable(text), cut in the middle to at most `most` characters when it is
// longer ("HKEY_CURRENT_USER\Software\kkk...kkk"), for messages that name
// what may be a very long name.
std::string shortened(std::string_view text, std::size_t most = 64);

}  // namespace keywright::tool
