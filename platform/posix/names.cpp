#include "names.h"

#include <unicode/uchar.h>

namespace keywright::registry {
namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes the code point at `at` (advancing past it): the code point, or -1
// for a byte that does not begin a well-formed UTF-8 sequence (overlong
// forms, surrogates and code points past U+10FFFF included), which then
// stands alone.
std::int32_t next_code_point(std::string_view text, std::size_t& at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char first = byte(0);
    std::size_t length = 0;
    std::int32_t code_point = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (first < 0x80) {
        ++at;
        return first;
    }
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        code_point = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        code_point = first & 0x0F;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        code_point = first & 0x07;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || left < length || byte(1) < low || byte(1) > high) {
        ++at;
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) {
            ++at;
            return -1;
        }
        code_point = code_point << 6 | (byte(i) & 0x3F);
    }
    at += length;
    return code_point;
}

// The folded form of one UTF-16 code unit outside the surrogates: its simple
// lower case where the simple mappings go both ways.
char16_t fold_unit(char16_t unit)
{
    const UChar32 lower = u_tolower(unit);
    if (lower != unit && lower <= 0xFFFF && u_toupper(lower) == unit)
        return static_cast<char16_t>(lower);
    return unit;
}

// Writes a code unit big-endian at `out`, and moves past it.
void put_unit(char*& out, char16_t unit)
{
    *out++ = static_cast<char>(unit >> 8);
    *out++ = static_cast<char>(unit & 0xFF);
}

}  // namespace

std::string fold(std::string_view name)
{
    std::string folded;
    return fold(name, folded);
}

const std::string& fold(std::string_view name, std::string& folded)
{
    // Every byte of UTF-8 gives at most one byte of code units: two code
    // units (four bytes) for four bytes, one for two or three, one for a byte
    // that is not UTF-8.
    folded.resize(name.size() * 2);
    char* out = folded.data();
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x80) {
            put_unit(out, byte >= 'A' && byte <= 'Z' ? static_cast<char16_t>(byte - 'A' + 'a') : byte);
            ++at;
            continue;
        }
        const std::int32_t code_point = next_code_point(name, at);
        if (code_point < 0) {
            put_unit(out, static_cast<char16_t>(0xDC00 + byte));
        } else if (code_point > 0xFFFF) {
            // A surrogate pair, as it is: nothing above U+FFFF folds.
            const auto offset = static_cast<std::uint32_t>(code_point - 0x10000);
            put_unit(out, static_cast<char16_t>(0xD800 + (offset >> 10)));
            put_unit(out, static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            put_unit(out, fold_unit(static_cast<char16_t>(code_point)));
        }
    }
    folded.resize(static_cast<std::size_t>(out - folded.data()));
    return folded;
}

std::size_t utf16_length(std::string_view name)
{
    std::size_t units = 0;
    for (std::size_t at = 0; at < name.size();)
        units += next_code_point(name, at) > 0xFFFF ? 2 : 1;
    return units;
}

LONG split_key_path(const char* path, std::vector<std::string_view>& components)
{
    components.clear();
    if (path == nullptr)
        return ERROR_SUCCESS;
    const std::string_view whole(path);
    if (!whole.empty() && whole.front() == '\\')
        return ERROR_BAD_PATHNAME;
    std::size_t start = 0;
    while (start < whole.size()) {
        std::size_t end = whole.find('\\', start);
        if (end == std::string_view::npos)
            end = whole.size();
        if (end > start) {
            const std::string_view component = whole.substr(start, end - start);
            if (!within_limit(component, max_key_name))
                return ERROR_INVALID_PARAMETER;
            components.push_back(component);
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

}  // namespace keywright::registry
