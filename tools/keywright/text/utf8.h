// UTF-8 as the tool checks and measures it: strictly, as the store takes it
// (no overlong forms, no surrogates, nothing past U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace keywright::tool {

// The length of the well-formed UTF-8 sequence that starts at text[at], or 0
// when none does.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Where valid UTF-8 text ends: text.size() when all of it is.
std::size_t valid_utf8_prefix(std::string_view text);

// The character that starts at text[at]: its UTF-8 bytes (one byte when they
// are not valid UTF-8).
std::string_view character_at(std::string_view text, std::size_t at);

// The length of text in UTF-16 code units; a byte that is not UTF-8 counts as one.
std::size_t utf16_length(std::string_view text);

}  // namespace keywright::tool
