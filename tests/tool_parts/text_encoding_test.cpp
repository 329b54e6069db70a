// Text encodings in process: the code pages of REGEDIT4 files both ways,
// and UTF-8 to UTF-16LE.

#include "text/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using keywright::tool::Converter;

// Each case converts code-page bytes to UTF-8 and back: nothing may be invalid, every input byte
// must be consumed, and the round trip must give the same bytes; 65001 is UTF-8, so the snowman
// passes unchanged.
TEST(TextEncoding, CodePagesBothWays)
{
    struct Case {
        int codepage;
        std::string bytes;  // in the code page
        std::string utf8;
    };
    const Case cases[] = {
        {1252, "Caf\xE9 na\xEFve \x80", "Café naïve €"},
        {1252, "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},  // Windows reads these as C1 controls
        {1250, "\x83\x98", "\u0083\u0098"},
        {1251, "\xCF\xF0\xE8", "При"},
        {932, "\x83\x5C\x95\x5C", "ソ表"},  // second bytes that are a backslash
        {65001, "☃", "☃"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code page " + std::to_string(c.codepage));
        std::string utf8, back;
        // convert appends to its output string and returns how many input bytes it consumed and
        // whether it met one it cannot convert.
        const auto in = Converter::from_codepage(c.codepage)->convert(c.bytes, utf8);
        EXPECT_FALSE(in.invalid);
        EXPECT_EQ(in.consumed, c.bytes.size());
        EXPECT_EQ(utf8, c.utf8);
        const auto out = Converter::to_codepage(c.codepage)->convert(c.utf8, back);
        EXPECT_FALSE(out.invalid);
        EXPECT_EQ(back, c.bytes);
    }
}

TEST(TextEncoding, WhatACodePageCannotHoldStopsTheConversion)
{
    struct Case {
        const char* situation;
        int codepage;
        bool from_codepage;
        std::string input;
        std::size_t consumed;  // before the byte that has no conversion
    };
    // consumed stops before the first input with no conversion: "ab\xAA" under 1253 gives 2, and
    // "caf\xE9!" as UTF-8 gives 3, since 0xE9 opens a three-byte sequence that '!' does not
    // continue.
    const Case cases[] = {
        {"a byte code page 1253 has no character for", 1253, true, "ab\xAA", 2},
        {"a character code page 1252 has not", 1252, false, "a☃", 1},
        {"UTF-8 that is not valid", 65001, true, "caf\xE9!", 3},
    };
    for (const auto& c : cases) {
        std::string output;
        auto converter = c.from_codepage ? Converter::from_codepage(c.codepage) : Converter::to_codepage(c.codepage);
        const auto result = converter->convert(c.input, output);
        EXPECT_TRUE(result.invalid) << c.situation;
        EXPECT_EQ(result.consumed, c.consumed) << c.situation;
    }
}

// A sequence cut at the end of a piece waits for the next piece.
TEST(TextEncoding, ASequenceCutShortWaitsForMore)
{
    std::string utf8;
    auto converter = Converter::from_codepage(932);
    // The third argument says more input follows: the lone lead byte 0x83 is left unconsumed
    // rather than invalid, and the caller sends it again at the start of the next piece, which is
    // why the second call repeats it and only one ソ results.
    const auto first = converter->convert("a\x83", utf8, true);
    EXPECT_FALSE(first.invalid);
    EXPECT_EQ(first.consumed, 1u);
    const auto last = converter->convert("\x83\x5C", utf8, false);
    EXPECT_FALSE(last.invalid);
    EXPECT_EQ(utf8, "aソ");
    std::string cut;
    // Told that no more follows, the same cut sequence is invalid.
    EXPECT_TRUE(Converter::from_codepage(932)->convert("a\x83", cut, false).invalid);
}

TEST(TextEncoding, CodePagesByNumber)
{
    // Known code pages map to a charset name; an unknown number gives nullopt.
    EXPECT_EQ(keywright::tool::codepage_charset(1252), "CP1252");
    EXPECT_EQ(keywright::tool::codepage_charset(65001), "UTF-8");
    EXPECT_EQ(keywright::tool::codepage_charset(12345), std::nullopt);
}

TEST(TextEncoding, Utf8ToUtf16le)
{
    // U+20AC is the bytes AC 20 in little-endian order, U+1F600 the surrogate pair D83D DE00, and
    // bytes that are not UTF-8 give nullopt.
    EXPECT_EQ(keywright::tool::utf8_to_utf16le("a€"), "a\0\xAC\x20"s);
    EXPECT_EQ(keywright::tool::utf8_to_utf16le("😀"), "\x3D\xD8\x00\xDE"s);
    EXPECT_EQ(keywright::tool::utf8_to_utf16le("caf\xE9"), std::nullopt);
}

}  // namespace
