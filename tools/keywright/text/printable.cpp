/*
 * Makes text safe to show on one line and cuts long text in the middle. Valid multi-byte UTF-8
 * characters pass through unchanged; single control or non-UTF-8 bytes become escapes.
 */
#include "text/printable.h"

#include "common/hex.h"
#include "common/utf8.h"

#include <vector>

namespace keywright::tool {

std::string printable(std::string_view text)
{
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view character = utf8::character_at(text, at);
        // character_at gives a single byte when the bytes are not valid UTF-8, so a lone byte of
        // 0x80 or above is one that is not UTF-8.
        const auto byte = static_cast<unsigned char>(character.front());
        at += character.size();
        if (character.size() == 1 && (byte < 0x20 || byte == 0x7F || byte >= 0x80)) {
            if (byte == '\n' || byte == '\r' || byte == '\t') {
                shown += byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
                continue;
            }
            shown += "\\x";
            hex::append_byte(shown, byte, hex::Letters::lower);
            continue;
        }
        shown += character;
    }
    return shown;
}

std::string shortened(std::string_view text, std::size_t most)
{
    std::string shown = printable(text);
    // Where each character of `shown` begins (it is valid UTF-8 now).
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < shown.size(); at += utf8::character_at(shown, at).size())
        starts.push_back(at);
    constexpr std::string_view cut = "...";
    // Counted in characters of the escaped text, so each \xNN counts as four. With most = 64: tail
    // = 61 / 3 = 20 and head = 41, so 41 characters, "..." and 20 characters make 64.
    if (starts.size() <= most || most <= cut.size() + 2)
        return shown;
    const std::size_t tail = (most - cut.size()) / 3, head = most - cut.size() - tail;
    return shown.substr(0, starts[head]) + std::string(cut) + shown.substr(starts[starts.size() - tail]);
}

}  // namespace keywright::tool
