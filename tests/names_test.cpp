// Registry names compare and sort as the Windows registry's do, checked
// against what the Windows registry was measured to do (tests/data).

#include "base/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace keywright::registry {
namespace {

// Encodes one code point as UTF-8 in one to four bytes by range: for example U+00E9 becomes
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. Surrogates are not rejected here, so
// callers that loop over the BMP leave them out.
std::string utf8(char32_t code_point)
{
    std::string text;
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code_point >> 18));
        text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return text;
}

// The data lines of a file in tests/data: each a list of hex code points.
std::vector<std::vector<char32_t>> measured(const char* file)
{
    // The path is KEYWRIGHT_TEST_DATA joined to the file name. EXPECT_TRUE is used rather than
    // ASSERT_TRUE because gtest's ASSERT macros need a function that returns void.
    std::ifstream in(std::string(KEYWRIGHT_TEST_DATA) + "/" + file);
    EXPECT_TRUE(in) << file;
    std::vector<std::vector<char32_t>> lines;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with '#' are skipped, so only data lines reach the hex
        // parser.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::vector<char32_t> code_points;
        for (std::string field; fields >> field;)
            code_points.push_back(static_cast<char32_t>(std::stoul(field, nullptr, 16)));
        lines.push_back(code_points);
    }
    return lines;
}

TEST(Names, EveryBmpCharacterFoldsAsTheWindowsRegistryFoldsIt)
{
    // Which characters each fold stands for.
    std::map<std::string, std::vector<char32_t>> classes;
    // Starts at 1 so NUL is never a name, and skips the surrogate range and the backslash.
    for (char32_t c = 1; c <= 0xFFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == '\\')
            continue;
        // Characters whose folds are equal land in one class. Since c only grows, each member list
        // is already in ascending order.
        classes[fold(utf8(c))].push_back(c);
    }
    std::vector<std::vector<char32_t>> ours;
    for (const auto& [folded, members] : classes) {
        // A class of one folds with nothing else, so it is dropped; the reference lists only
        // groups of two or more.
        if (members.size() > 1)
            ours.push_back(members);
    }
    // Sorting both sides makes the comparison independent of map order and of line order in the
    // file.
    std::sort(ours.begin(), ours.end());
    auto reference = measured("registry-case-pairs.txt");
    std::sort(reference.begin(), reference.end());
    // Pinning the count stops the test here if the data file is missing or truncated, before the
    // comparison runs.
    ASSERT_EQ(reference.size(), 1163u);
    EXPECT_EQ(ours, reference);
}

TEST(Names, ListingOrderIsTheWindowsRegistrys)
{
    // Each data line's first code point is a one-character name, and the file's line order is the
    // order to reproduce.
    const auto reference = measured("registry-listing-order.txt");
    std::vector<std::string> names;
    for (const auto& line : reference)
        names.push_back(utf8(line.at(0)));
    std::vector<std::string> sorted = names;
    // The sort leaves the list unchanged only if ordering by fold gives exactly the measured
    // order.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return fold(a) < fold(b); });
    EXPECT_EQ(sorted, names);
}

TEST(Names, WholeNamesFoldCharacterByCharacter)
{
    struct NameCase {
        const char* first;
        const char* second;
        bool same;
    };
    // Folding maps one character to one character: ß never becomes SS, final ς differs from σ,
    // titlecase Dž differs from dž, and K differs from the Kelvin sign. Characters above U+FFFF
    // fold to themselves, and precomposed é differs from e plus a combining accent.
    const NameCase cases[] = {
        {"Größe", "GRÖßE", true},
        {"Straße", "STRASSE", false},
        {"Σασ", "σΑΣ", true},
        {"Σας", "σΑΣ", false},
        {"При", "пРИ", true},
        {"\u01C4a", "\u01C6A", true},
        {"\u01C5a", "\u01C6A", false},
        {"x\U00010400y", "X\U00010428Y", false},
        {"x\U00010400y", "X\U00010400Y", true},
        {"\uFF21\uFF42", "\uFF41\uFF22", true},
        {"e\u0301", "\u00E9", false},
        {"K", "\u212A", false},
        // Bytes that are not UTF-8 are kept, and compare as bytes.
        {"Caf\xE9", "CAF\xE9", true},
        {"Caf\xE9", "Caf\xC9", false},
        {"Caf\xE9", "Café", false},
        {"\xED\xA0\x80", "\xED\xA0\x81", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fold(c.first) == fold(c.second), c.same) << c.first << " / " << c.second;
}

TEST(Names, LengthsCountUtf16CodeUnits)
{
    struct LengthCase {
        std::string name;
        std::size_t units;
    };
    const LengthCase cases[] = {
        {"", 0},
        {"abc", 3},
        {"é", 1},
        {"€", 1},
        {"\U0001F600", 2},
        {"\xFF\xFE", 2},
        {std::string(255 * 2, '\0')
             .replace(0, std::string::npos,
                      [] {
                          std::string text;
                          for (int i = 0; i < 255; ++i)
                              text += "é";
                          return text;
                      }()),
         255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16_length(c.name), c.units) << c.name;

    std::vector<std::string_view> components;
    auto repeated = [](const char* letter, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += letter;
        return text;
    };
    for (const char* letter : {"a", "é", "€"}) {
        // 255 units is accepted and 256 is rejected for one-, two- and three-byte letters alike,
        // so the limit counts UTF-16 units, not bytes.
        const std::string fits = repeated(letter, 255), too_long = repeated(letter, 256);
        EXPECT_EQ(split_key_path(fits.c_str(), components), ERROR_SUCCESS) << letter;
        EXPECT_EQ(split_key_path(too_long.c_str(), components), ERROR_INVALID_PARAMETER) << letter;
    }
    const std::string pairs = repeated("\U0001F600", 128);  // 256 code units
    EXPECT_EQ(split_key_path(pairs.c_str(), components), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace keywright::registry
