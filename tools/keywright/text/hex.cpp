/*
 * Converts between bytes or numbers and hex digit text, and reads single hex digits.
 */
#include "text/hex.h"

#include <cstdio>

namespace keywright::tool {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_hex_byte(std::string& out, unsigned char byte, HexCase letters)
{
    // The high nibble comes first: 0x3C gives "3c" or "3C".
    const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
}

std::string hex_bytes(std::string_view data, HexCase letters)
{
    std::string text;
    text.reserve(2 * data.size());
    for (const char c : data)
        append_hex_byte(text, static_cast<unsigned char>(c), letters);
    return text;
}

std::string hex_number(std::uint64_t number)
{
    char text[24];
    // "0x" plus at most 16 digits and the NUL fits in 24 bytes.
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(number));
    return text;
}

}  // namespace keywright::tool
