// Numbers stored as bytes, least significant first, as the registry stores
// REG_DWORD and REG_QWORD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keywright::tool {

// The number that bytes stand for.
std::uint64_t little_endian(std::string_view data);

// The `width` bytes that stand for `number`.
std::string little_endian_bytes(std::uint64_t number, std::size_t width);

}  // namespace keywright::tool
