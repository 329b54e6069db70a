#include "text/printable.h"

#include "common/hex.h"
#include "common/utf8.h"

namespace keywright::tool {

std::string printable(std::string_view text)
{
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view character = utf8::character_at(text, at);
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

}  // namespace keywright::tool
