// Whether a name or text matches what a search looks for: a part of it or
// all of it, and without regard to case as the registry compares names
// (Größe is GRÖßE), or exactly.
#pragma once

#include <string>
#include <string_view>

namespace keywright::tool {

class NameMatch {
public:
    NameMatch(std::string_view pattern, bool match_case, bool whole);
    bool matches(std::string_view text) const;

private:
    std::string pattern_;
    std::u16string folded_pattern_;
    bool match_case_;
    bool whole_;
};

}  // namespace keywright::tool
