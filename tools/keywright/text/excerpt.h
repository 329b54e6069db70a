// Names, text and data cut short for one line of output: a search's match, or
// the two sides of a comparison, where a value of megabytes must not fill
// the screen.
#pragma once

#include "registry.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace keywright::tool {

constexpr std::size_t excerpt_length = 200;

// `text` escaped as printable() escapes it, then cut to at most `most` bytes
// at a character's end, "..." marking the cut.
std::string printable_excerpt(std::string_view text, std::size_t most = excerpt_length);

// The data as query shows it (text, numbers, hex digits), as a printable excerpt.
std::string data_excerpt(DWORD type, std::string_view data, std::size_t most = excerpt_length);

}  // namespace keywright::tool
