// Numbers stored as bytes, least significant first, as the registry stores
// REG_DWORD and REG_QWORD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keywright::little_endian {

// The number that bytes stand for.
inline std::uint64_t number(std::string_view data)
{
    std::uint64_t value = 0;
    for (std::size_t i = data.size(); i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(data[i]);
    return value;
}

// The `width` bytes that stand for `value`.
inline std::string bytes(std::uint64_t value, std::size_t width)
{
    std::string out;
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

}  // namespace keywright::little_endian
