// Bytes as lower-case hex digits, two per byte, for comparing data in tests.
#pragma once

#include <string>
#include <string_view>

namespace keywright::testing {

inline std::string hex_text(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += digits[static_cast<unsigned char>(c) >> 4];
        text += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return text;
}

}  // namespace keywright::testing
