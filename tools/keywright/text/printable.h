// Names and text as messages show them: control characters and bytes that
// are not valid UTF-8 escaped (\n, \r, \t, \xNN), so that a message is one
// line and says exactly what is there.
#pragma once

#include <string>
#include <string_view>

namespace keywright::tool {

std::string printable(std::string_view text);

}  // namespace keywright::tool
