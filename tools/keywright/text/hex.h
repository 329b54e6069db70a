// Hexadecimal digits, as the tool reads and writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keywright::tool {

// The value of a hex digit, or -1 for another character.
int hex_digit(char c);

enum class HexCase { lower, upper };

// Appends the two hex digits of a byte.
void append_hex_byte(std::string& out, unsigned char byte, HexCase letters);

// Bytes as hex digit pairs, with nothing between them.
std::string hex_bytes(std::string_view data, HexCase letters);

// A number as 0x and lower-case hex digits: 0x1f.
std::string hex_number(std::uint64_t number);

}  // namespace keywright::tool
