#include "base/names.h"

#include "common/utf8.h"

#include <unicode/uchar.h>

namespace keywright::registry {
namespace {

using utf8::next_code_point;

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
    // Code units take at most two bytes for each byte of UTF-8: two units
    // (four bytes) for four, one unit for two or three, one for a byte that
    // is not UTF-8, and one (two bytes) for a byte of ASCII.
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
    return utf8::utf16_length(name);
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
