/*
 * Converts text between UTF-16LE and UTF-8 in both directions, each a thin call into one
 * iconv-based converter. A conversion that cannot be opened, or any invalid or incomplete input,
 * gives no result.
 */
#include "text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace keywright::tool {
namespace {

std::optional<std::string> convert(std::string_view input, const char* to, const char* from)
{
    iconv_t raw = iconv_open(to, from);
    if (raw == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Closes the descriptor on every return, the failing ones included.
    const std::unique_ptr<void, int (*)(iconv_t)> converter(raw, iconv_close);

    std::string output;
    char* in = const_cast<char*>(input.data());  // iconv does not write through it
    std::size_t in_left = input.size();
    char buffer[4096];
    // Empty input skips the loop and yields an empty string.
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t rc = iconv(raw, &in, &in_left, &out, &out_left);
        // Output is kept before the error check because E2BIG only means the 4096-byte buffer
        // filled; the loop then starts a fresh buffer and continues.
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG)
            return std::nullopt;  // invalid or incomplete input
    }
    return output;
}

}  // namespace

std::optional<std::string> utf16le_to_utf8(std::string_view utf16)
{
    return convert(utf16, "UTF-8", "UTF-16LE");
}

std::optional<std::string> utf8_to_utf16le(std::string_view utf8)
{
    return convert(utf8, "UTF-16LE", "UTF-8");
}

}  // namespace keywright::tool
