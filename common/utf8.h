// Reading UTF-8 strictly, one sequence at a time: overlong forms, surrogates
// and code points past U+10FFFF are not UTF-8. The registry service reads
// names so, and the tool checks and measures text so.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keywright::utf8 {

// The length of the well-formed sequence at `text[at]`, or 0 when the byte
// there does not begin one.
inline std::size_t sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char first = byte(0);
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || text.size() - at < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// Decodes the code point at `at` and moves past it: the code point, or -1
// for a byte that does not begin a well-formed sequence (which then stands
// alone: `at` moves past that one byte).
inline std::int32_t next_code_point(std::string_view text, std::size_t& at)
{
    const std::size_t length = sequence_length(text, at);
    if (length == 0) {
        ++at;
        return -1;
    }
    static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::int32_t code_point = static_cast<unsigned char>(text[at]) & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i)
        code_point = code_point << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return code_point;
}

// The length of text in UTF-16 code units; a byte that is not UTF-8 counts as one.
inline std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();)
        units += next_code_point(text, at) > 0xFFFF ? 2 : 1;
    return units;
}

// Where valid UTF-8 ends in `text`: text.size() when all of it is.
inline std::size_t valid_prefix(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = sequence_length(text, at);
        if (length == 0)
            return at;
        at += length;
    }
    return at;
}

// The character at `text[at]`: its whole sequence, or the one byte there when
// that does not begin a well-formed one.
inline std::string_view character_at(std::string_view text, std::size_t at)
{
    return text.substr(at, std::max<std::size_t>(sequence_length(text, at), 1));
}

}  // namespace keywright::utf8
