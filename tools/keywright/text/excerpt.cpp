#include "text/excerpt.h"

#include "common/utf8.h"
#include "text/printable.h"
#include "text/value_text.h"

namespace keywright::tool {

std::string printable_excerpt(std::string_view text, std::size_t most)
{
    // A character shows as at least one byte: no more of the text is needed.
    std::string shown = printable(text.substr(0, most + 1));
    if (shown.size() <= most && text.size() <= most)
        return shown;
    // Cut at a character's end, never inside one or inside its escape.
    std::string cut;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view character = utf8::character_at(text, at);
        const std::string piece = printable(character);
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
        if (shown.size() <= most)
            shown.append(piece.substr(0, most + 1 - shown.size()));
    });
    return printable_excerpt(shown, most);
}

}  // namespace keywright::tool
