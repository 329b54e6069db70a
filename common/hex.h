// Hexadecimal digits, read and written the one way throughout: by the
// registry service (escapes in file names), the tool (data and .reg files)
// and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keywright::hex {

// The value of a hex digit, or -1 for another character.
inline int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum class Letters { lower, upper };

// Appends the two hex digits of a byte.
inline void append_byte(std::string& out, unsigned char byte, Letters letters)
{
    const char* digits = letters == Letters::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
}

// Bytes as hex digit pairs, with nothing between them.
inline std::string bytes(std::string_view data, Letters letters)
{
    std::string text;
    text.reserve(2 * data.size());
    for (const char c : data)
        append_byte(text, static_cast<unsigned char>(c), letters);
    return text;
}

// A number as 0x and lower-case hex digits, with no leading zeros: 0x1f.
inline std::string number(std::uint64_t value)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return "0x" + digits;
}

}  // namespace keywright::hex
