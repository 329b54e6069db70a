// Small pieces of the text of registry files, for reading them.
#pragma once

#include <string_view>

namespace keywright::tool {

// Without the spaces and tabs around it.
inline std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Text outside quotes, without a ';' comment after it.
inline std::string_view without_comment(std::string_view text)
{
    return trim(text.substr(0, text.find(';')));
}

inline bool is_comment_or_nothing(std::string_view text)
{
    text = trim(text);
    return text.empty() || text.front() == ';';
}

// The position past the closing quote of a quoted string that starts at
// text[pos - 1], or npos when it is not closed.
inline std::size_t quoted_end(std::string_view text, std::size_t pos)
{
    for (; pos < text.size(); ++pos) {
        if (text[pos] == '"')
            return pos + 1;
        if (text[pos] == '\\')
            ++pos;
    }
    return std::string_view::npos;
}

}  // namespace keywright::tool
