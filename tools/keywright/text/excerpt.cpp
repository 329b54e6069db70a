/*
 * Escapes text with printable() and cuts it to a byte budget at a character's end. data_excerpt
 * renders a value with show_data and keeps only most + 1 bytes of it. differing_excerpts compares
 * two renderings and falls back to hex near the first differing byte when they read the same.
 */
#include "text/excerpt.h"

#include "common/utf8.h"
#include "text/printable.h"
#include "text/value_text.h"

#include <algorithm>

namespace keywright::tool {

std::string printable_excerpt(std::string_view text, std::size_t most)
{
    // A character shows as at least one byte: no more of the text is needed.
    std::string shown = printable(text.substr(0, most + 1));
    // The whole text fits once escaped, so nothing is cut.
    if (shown.size() <= most && text.size() <= most)
        return shown;
    // Cut at a character's end, never inside one or inside its escape.
    std::string cut;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view character = utf8::character_at(text, at);
        const std::string piece = printable(character);
        // Room is kept for "...": with most 10, at most 7 bytes of escaped text are kept before
        // it.
        if (cut.size() + piece.size() + 3 > most)
            break;
        cut += piece;
        at += character.size();
    }
    return cut + "...";
}

std::string data_excerpt(DWORD type, std::string_view data, std::size_t most)
{
    std::string shown;
    show_data(type, data, [&](std::string_view piece) {
        // Keeping most + 1 bytes is enough for printable_excerpt to see that the text runs past
        // `most`.
        if (shown.size() <= most)
            shown.append(piece.substr(0, most + 1 - shown.size()));
    });
    return printable_excerpt(shown, most);
}

std::pair<std::string, std::string> differing_excerpts(DWORD first_type, std::string_view first, DWORD second_type,
                                                       std::string_view second, std::size_t most)
{
    std::string first_shown = data_excerpt(first_type, first, most);
    std::string second_shown = data_excerpt(second_type, second, most);
    if (first_shown != second_shown)
        return {std::move(first_shown), std::move(second_shown)};
    const auto parted = std::mismatch(first.begin(), first.end(), second.begin(), second.end());
    const auto differs_at = static_cast<std::size_t>(parted.first - first.begin());
    // Starts up to 8 bytes before the difference: 20 gives 12, and 3 gives 0. When one side is a
    // prefix of the other, the difference is at the shorter one's length.
    const std::size_t from = differs_at - std::min<std::size_t>(differs_at, 8);
    const auto hex_from = [&](std::string_view data) {
        const std::string where = "hex from byte " + std::to_string(from) + " of " + std::to_string(data.size()) + ": ";
        return where + data_excerpt(REG_BINARY, data.substr(std::min(from, data.size())), most);
    };
    return {hex_from(first), hex_from(second)};
}

}  // namespace keywright::tool
