#include "text/utf8.h"

#include <algorithm>

namespace keywright::tool {
namespace {

// What the first byte of a sequence says of it: its length (0 when the byte
// cannot begin one), and the range its second byte must be in.
struct Lead {
    std::size_t length;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
};

Lead lead_of(unsigned char first)
{
    if (first < 0x80)
        return {1};
    if (first < 0xC2)  // a continuation byte, or the start of an overlong form
        return {0};
    if (first < 0xE0)
        return {2};
    if (first == 0xE0)  // three bytes for what two could hold: overlong
        return {3, 0xA0, 0xBF};
    if (first == 0xED)  // U+D800 to U+DFFF: surrogates
        return {3, 0x80, 0x9F};
    if (first < 0xF0)
        return {3};
    if (first == 0xF0)
        return {4, 0x90, 0xBF};
    if (first < 0xF4)
        return {4};
    if (first == 0xF4)  // past U+10FFFF
        return {4, 0x80, 0x8F};
    return {0};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const Lead lead = lead_of(byte(0));
    if (lead.length <= 1)
        return lead.length;
    if (text.size() - at < lead.length || byte(1) < lead.second_low || byte(1) > lead.second_high)
        return 0;
    for (std::size_t i = 2; i < lead.length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    return lead.length;
}

std::size_t valid_utf8_prefix(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0)
            return at;
        at += length;
    }
    return at;
}

std::string_view character_at(std::string_view text, std::size_t at)
{
    return text.substr(at, std::max<std::size_t>(utf8_sequence_length(text, at), 1));
}

std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = character_at(text, at).size();
        units += length == 4 ? 2 : 1;  // four bytes: past U+FFFF, a surrogate pair
        at += length;
    }
    return units;
}

}  // namespace keywright::tool
