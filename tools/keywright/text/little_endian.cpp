/*
 * Converts between unsigned numbers and the little-endian byte strings the registry stores them
 * as.
 */
#include "text/little_endian.h"

namespace keywright::tool {

std::uint64_t little_endian(std::string_view data)
{
    std::uint64_t number = 0;
    // Walks from the last byte, so the first byte ends up least significant: "\x01\x02" gives
    // 0x0201.
    for (std::size_t i = data.size(); i-- > 0;)
        number = number << 8 | static_cast<unsigned char>(data[i]);
    return number;
}

std::string little_endian_bytes(std::uint64_t number, std::size_t width)
{
    std::string bytes;
    for (std::size_t i = 0; i < width; ++i)
        bytes.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
    return bytes;
}

}  // namespace keywright::tool
