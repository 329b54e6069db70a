#include "keys/name_match.h"

#include "posix/registry_store.h"

namespace keywright::tool {

using keywright::registry::folded_name;

NameMatch::NameMatch(std::string_view pattern, bool match_case, bool whole)
    : pattern_(pattern), folded_pattern_(folded_name(pattern)), match_case_(match_case), whole_(whole)
{
}

bool NameMatch::matches(std::string_view text) const
{
    if (match_case_)
        return whole_ ? text == pattern_ : text.find(pattern_) != std::string_view::npos;
    const std::u16string folded = folded_name(text);
    return whole_ ? folded == folded_pattern_ : folded.find(folded_pattern_) != std::u16string::npos;
}

}  // namespace keywright::tool
