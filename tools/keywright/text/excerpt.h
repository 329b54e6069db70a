// Names, text and data cut short for one line of output: a search's match, or
// the two sides of a comparison, where a value of megabytes must not fill
// the screen.
#pragma once

#include "registry.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace keywright::tool {

constexpr std::size_t excerpt_length = 200;

// `text` escaped as printable() escapes it, then cut to at most `most` bytes
// at a character's end, "..." marking the cut.
std::string printable_excerpt(std::string_view text, std::size_t most = excerpt_length);

// The data as query shows it (text, numbers, hex digits), as a printable excerpt.
std::string data_excerpt(DWORD type, std::string_view data, std::size_t most = excerpt_length);

// The two sides of a value that differs, each as data_excerpt shows it. When
// those read the same (the difference lies past the cut, or the shown form
// hides it: a NUL inside text, a backslash written before an n), both are
// shown again as hex digits from a few bytes before the first that differs,
// so that a reader sees where they part.
std::pair<std::string, std::string> differing_excerpts(DWORD first_type, std::string_view first, DWORD second_type,
                                                       std::string_view second, std::size_t most = excerpt_length);

}  // namespace keywright::tool
