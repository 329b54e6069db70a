// Text as one word for bash and zsh, whatever it holds.
#pragma once

#include <string>
#include <string_view>

namespace keywright::tool {

// `text` in single quotes, a single quote in it written as '\''.
inline std::string shell_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace keywright::tool
