// Which of the registry's limits a name or a size breaks, as the tool's
// messages say it.

#include "text/registry_limits.h"

#include <gtest/gtest.h>

namespace {

using namespace keywright::tool;

// Parses text such as HKCU\Software into a KeyName; the result is dereferenced unchecked, so each
// case's key text must be one that parses.
KeyName key(const std::string& text)
{
    return *parse_key_name(text);
}

// Builds count levels, each "L" with its backslash: levels(2) is "L\L\".
std::string levels(std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += "L\\";
    return path;
}

TEST(RegistryLimits, EachBrokenLimitIsNamedAlone)
{
    struct Case {
        std::string key;
        std::string value_name;
        std::size_t data_size;
        std::string broken;  // empty: within every limit
    };
    // The 127 surrogate pairs give 254 UTF-16 units and "a" one more, 255, though only 128
    // characters; this name passing and the 256-unit one failing show the limit counts UTF-16
    // units.
    std::string wide_255;  // 127 characters of two UTF-16 code units, and one of one
    for (int i = 0; i < 127; ++i)
        wide_255 += "😀";
    wide_255 += "a";
    // Under HKCR, 510 levels pass and 511 break a limit worded for HKEY_LOCAL_MACHINE, so its keys
    // count two levels more than their own path.
    const Case cases[] = {
        {"HKCU\\" + std::string(255, 'k'), "", 0, ""},
        {"HKCU\\" + wide_255, "", 0, ""},
        {"HKCU\\" + wide_255 + "a", "", 0, "a key name may be at most 255 characters long"},
        {"HKCU\\" + levels(512), "", 0, ""},
        {"HKCU\\" + levels(513), "", 0, "a key may be at most 512 levels below HKEY_CURRENT_USER"},
        {"HKCR\\" + levels(510), "", 0, ""},
        {"HKCR\\" + levels(511), "", 0, "a key may be at most 512 levels below HKEY_LOCAL_MACHINE"},
        {"HKCU\\Software", std::string(16383, 'n'), 0, ""},
        {"HKCU\\Software", std::string(16384, 'n'), 0, "a value name may be at most 16383 characters long"},
        {"HKCU\\Software", "v", 900000000, ""},
        {"HKCU\\Software", "v", 1000000000, "a value's data must stay under 1000000000 bytes"},
        // The first limit broken is named, and it alone.
        {"HKCU\\" + std::string(256, 'k'), std::string(16384, 'n'), 1000000000, "a key name may be"},
    };
    for (const auto& c : cases) {
        // Value limits are checked only when the key passes, so the last case names the key name
        // alone.
        std::optional<std::string> broken = key_limit_broken(key(c.key));
        if (!broken)
            broken = value_limit_broken(c.value_name, c.data_size);
        if (c.broken.empty()) {
            EXPECT_FALSE(broken) << *broken;
            continue;
        }
        ASSERT_TRUE(broken) << c.broken;
        EXPECT_EQ(broken->rfind(c.broken, 0), 0u) << *broken;
        // No second "may be" after the expected prefix means one limit is named; staying under 400
        // bytes shows a long name is cut short.
        EXPECT_EQ(broken->find("may be", c.broken.size()), std::string::npos) << *broken;
        EXPECT_LT(broken->size(), 400u) << "a long name is cut short";
    }
}

}  // namespace
