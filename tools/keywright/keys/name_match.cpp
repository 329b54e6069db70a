#include "keys/name_match.h"

#include "posix/registry_store.h"

#include <algorithm>

namespace keywright::tool {

using keywright::registry::folded_name;

NameMatch::NameMatch(std::string_view pattern, bool match_case, bool whole)
    : pattern_(pattern), folded_pattern_(folded_name(pattern)), match_case_(match_case), whole_(whole)
{
}

namespace {

// How much text is folded at a time, so that searching a large value holds
// no folded copy of all of it.
constexpr std::size_t piece_size = std::size_t{64} * 1024;

bool continues_character(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

bool NameMatch::matches(std::string_view text) const
{
    if (match_case_)
        return whole_ ? text == pattern_ : text.find(pattern_) != std::string_view::npos;
    // Each character folds on its own, to at least one UTF-16 unit per three
    // bytes: longer text cannot be the pattern, and text folded a piece at a
    // time, cut between characters, folds as it does whole.
    if (whole_)
        return text.size() / 3 <= folded_pattern_.size() && folded_name(text) == folded_pattern_;
    const std::size_t overlap = folded_pattern_.empty() ? 0 : folded_pattern_.size() - 1;
    std::u16string window;  // the end of the piece before (what a match may start in), and this piece
    while (!text.empty()) {
        std::size_t end = std::min(text.size(), piece_size);
        for (int more = 0; more < 3 && end < text.size() && continues_character(text[end]); ++more)
            ++end;
        window.erase(0, window.size() - std::min(window.size(), overlap));
        window += folded_name(text.substr(0, end));
        if (window.find(folded_pattern_) != std::u16string::npos)
            return true;
        text.remove_prefix(end);
    }
    return folded_pattern_.empty();
}

}  // namespace keywright::tool
