// Matching names and text as find does: without regard to case, in text
// long enough to be folded a piece at a time.

#include "keys/name_match.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using keywright::tool::NameMatch;

TEST(NameMatch, FindsThePatternWhereverItLiesInLongText)
{
    const std::size_t piece = 64 * 1024;  // the pieces text is folded in
    const std::string filler(3 * piece, 'x');
    struct Case {
        const char* what;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {"across the first cut", filler.substr(0, piece - 3) + "GRÖßE" + filler, true},
        {"right after a cut", filler.substr(0, piece) + "größe" + filler, true},
        {"at the very end", filler + "Größe", true},
        {"a character cut between its bytes", filler.substr(0, piece - 1) + "Größe", true},
        {"nowhere", filler + "Grösse" + filler, false},
    };
    const NameMatch match("größe", false, false);
    for (const auto& c : cases)
        EXPECT_EQ(match.matches(c.text), c.found) << c.what;
}

TEST(NameMatch, WholeTextMatchesOnlyTheWholePattern)
{
    const NameMatch match("größe", false, true);
    EXPECT_TRUE(match.matches("GRÖßE"));
    EXPECT_FALSE(match.matches("größer"));
    EXPECT_FALSE(match.matches(std::string(1 << 20, 'x') + "größe"));
}

}  // namespace
