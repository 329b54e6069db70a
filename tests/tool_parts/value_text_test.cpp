// Value data as text in process: what command-line data and file contents
// are stored as for each type, how a listing shows stored data, and the
// excerpt of it that fits one line.

#include "text/excerpt.h"
#include "text/value_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using keywright::tool::default_separator;

// parse_data turns --data text into stored bytes by type, or returns nothing with error filled in;
// without text, text types store an empty string with its NUL, numbers store zero and REG_NONE no
// bytes.
TEST(ValueText, CommandLineDataIsStoredAsItsTypeSays)
{
    struct Case {
        const char* situation;
        DWORD type;
        std::optional<std::string_view> text;  // nothing: no --data
        std::string_view separator;
        std::string expected;  // the bytes, or "refused: " and why
    };
    // Lists split at the separator, default_separator splitting at a backslash and 0; each string
    // gets its NUL and the list one more, so "x,y,z," gives x, y and z, a trailing separator
    // adding no empty string, while an empty one between separators is refused. Numbers are stored
    // little-endian: 42 is 2a 00 00 00, and 0x100000000 as a QWORD puts 01 in its fifth byte.
    const Case cases[] = {
        {"text gets its NUL", REG_SZ, "hello world"sv, default_separator, "hello world\0"s},
        {"expandable text too", REG_EXPAND_SZ, "%HOME%\\bin"sv, default_separator, "%HOME%\\bin\0"s},
        {"no text: empty text", REG_SZ, std::nullopt, default_separator, "\0"s},
        {"a NUL in text", REG_SZ, "a\0b"sv, default_separator, "refused: text data cannot hold a NUL character"},
        {"a list split at \\0", REG_MULTI_SZ, "a\\0b"sv, default_separator, "a\0b\0\0"s},
        {"a list split at ',' with one more at its end", REG_MULTI_SZ, "x,y,z,"sv, ",", "x\0y\0z\0\0"s},
        {"a list split at a character beyond ASCII", REG_MULTI_SZ, "left→right"sv, "→", "left\0right\0\0"s},
        {"an empty string inside a list", REG_MULTI_SZ, "a,,b"sv, ",",
         "refused: a list of strings cannot hold an empty string"},
        {"a NUL inside a list", REG_MULTI_SZ, "a\0b"sv, ",", "refused: a string of a list cannot hold a NUL character"},
        {"decimal", REG_DWORD, "42"sv, default_separator, "\x2a\0\0\0"s},
        {"hexadecimal after 0x", REG_DWORD, "0xFFFFFFFF"sv, default_separator, "\xff\xff\xff\xff"s},
        {"no number: zero", REG_DWORD, std::nullopt, default_separator, "\0\0\0\0"s},
        {"too large for 32 bits", REG_DWORD, "4294967296"sv, default_separator,
         "refused: '4294967296' is not a 32-bit number (decimal, or hexadecimal after 0x)"},
        {"a sign", REG_DWORD, "-1"sv, default_separator,
         "refused: '-1' is not a 32-bit number (decimal, or hexadecimal after 0x)"},
        {"64 bits", REG_QWORD, "0x100000000"sv, default_separator, "\0\0\0\0\x01\0\0\0"s},
        {"too large for 64 bits", REG_QWORD, "18446744073709551616"sv, default_separator,
         "refused: '18446744073709551616' is not a 64-bit number (decimal, or hexadecimal after 0x)"},
        {"hex digits for bytes", REG_BINARY, "00ff10"sv, default_separator, "\0\xff\x10"s},
        {"not a hex digit", REG_BINARY, "0g"sv, default_separator,
         "refused: '0g' is not hex data: 'g' is not a hex digit"},
        {"an odd number of digits", REG_BINARY, "abc"sv, default_separator,
         "refused: hex data needs two digits for each byte; 'abc' has an odd number"},
        {"no bytes", REG_NONE, std::nullopt, default_separator, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto bytes = keywright::tool::parse_data(c.type, c.text, c.separator, error);
        EXPECT_EQ(bytes ? *bytes : "refused: " + error, c.expected) << c.situation;
    }
}

// file_data reads file contents by type: text must be valid UTF-8, a refusal naming the first bad
// byte and its offset; numbers must hold exactly their 4 or 8 bytes; REG_NONE keeps the bytes as
// they are.
TEST(ValueText, FileContentsAreStoredAsTheyAreOrAsText)
{
    struct Case {
        const char* situation;
        DWORD type;
        std::string contents;
        std::string expected;  // the bytes, or "refused: " and why
    };
    const Case cases[] = {
        {"text gets its NUL", REG_SZ, "first line\nsecond ☃ line\n", "first line\nsecond ☃ line\n\0"s},
        {"text that is not UTF-8", REG_SZ, "caf\xE9", "refused: not valid UTF-8 text (the byte \\xe9 at offset 3)"},
        {"a list split at \\0", REG_MULTI_SZ, "a\\0b\\0c", "a\0b\0c\0\0"s},
        {"bytes as they are", REG_NONE, "\0\x01"s, "\0\x01"s},
        {"a number is its four bytes", REG_DWORD, "\x2a\0\0\0"s, "\x2a\0\0\0"s},
        {"or its eight", REG_QWORD, "\x01\0\0\0\x02\0\0\0"s, "\x01\0\0\0\x02\0\0\0"s},
        {"a number of another size", REG_DWORD, "abc",
         "refused: it holds 3 bytes, and a REG_DWORD from a file is its 4 bytes, little-endian"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The default separator splits file contents for lists too, as the "a\0b\0c" case shows.
        const auto bytes = keywright::tool::file_data(c.type, c.contents, default_separator, error);
        EXPECT_EQ(bytes ? *bytes : "refused: " + error, c.expected) << c.situation;
    }
}

// show_data hands its text to the callback in pieces, so the test joins them; a list drops its
// final terminators and shows each inner NUL as \0, an empty string giving \0\0; numbers show as
// 0x and lower-case hex without padding, and binary as upper-case hex without separators.
TEST(ValueText, ListingsShowDataByItsType)
{
    struct Case {
        DWORD type;
        std::string data;
        std::string shown;
    };
    const Case cases[] = {
        {REG_SZ, "hello world\0"s, "hello world"},
        {REG_EXPAND_SZ, "%HOME%\\bin\0"s, "%HOME%\\bin"},
        {REG_MULTI_SZ, "a\0b\0\0"s, "a\\0b"},
        {REG_MULTI_SZ, "a\0\0b\0\0"s, "a\\0\\0b"},
        {REG_DWORD, "\x2a\0\0\0"s, "0x2a"},
        {REG_DWORD, "\0\0\0\0"s, "0x0"},
        {REG_QWORD, "\0\0\0\0\x01\0\0\0"s, "0x100000000"},
        {REG_BINARY, "\0\xff\x10"s, "00FF10"},
        {REG_NONE, "", ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        keywright::tool::show_data(c.type, c.data, [&](std::string_view piece) { shown += piece; });
        EXPECT_EQ(shown, c.shown) << "type " << c.type;
    }
}

// Data in one line of output (a search's match, a comparison's two sides):
// shown as a listing shows it, escaped, and cut at a character's end.
TEST(ValueText, ExcerptsAreCutAtACharacter)
{
    struct Case {
        const char* situation;
        DWORD type;
        std::string data;
        std::size_t most;
        std::string expected;
    };
    // most bounds the whole result, "..." included: "0123456789a" with 10 keeps 7 characters; with
    // ü at bytes 6 and 7, keeping 7 bytes would split it, so only 6 remain; each escape such as
    // \x01 counts its 4 shown characters, so one fits beside "..." in 10 and two would need 11; 12
    // for binary keeps 9 hex digits, cutting a byte's pair.
    const Case cases[] = {
        {"short text as it is", REG_SZ, "hello"s + '\0', 10, "hello"},
        {"line breaks and tabs escaped", REG_SZ, "a\nb\tc"s + '\0', 10, "a\\nb\\tc"},
        {"exactly as long as allowed", REG_SZ, "0123456789"s + '\0', 10, "0123456789"},
        {"one byte too long", REG_SZ, "0123456789a"s + '\0', 10, "0123456..."},
        {"cut before a character of two bytes", REG_SZ, "012345ü789a"s + '\0', 10, "012345..."},
        {"an escape counts as what it shows", REG_SZ, "\x01\x02\x03"s + '\0', 10, "\\x01..."},
        {"a number", REG_DWORD, "\x2a\0\0\0"s, 10, "0x2a"},
        {"megabytes of binary data", REG_BINARY, std::string(1 << 20, '\xab'), 12, "ABABABABA..."},
        {"a list", REG_MULTI_SZ, "one\0two\0\0"s, 20, "one\\0two"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keywright::tool::data_excerpt(c.type, c.data, c.most), c.expected) << c.situation;
}

// The two sides of a value that differs never read the same.
TEST(ValueText, DifferingExcerptsShowWhereTheSidesPart)
{
    struct Case {
        const char* situation;
        std::string first, second;
        std::string expected_first, expected_second;
    };
    const Case cases[] = {
        {"a difference within the cut", "abc"s + '\0', "abd"s + '\0', "abc", "abd"},
        {"a difference past the cut", std::string(30, 'a') + "b" + '\0', std::string(30, 'a') + "c" + '\0',
         "hex from byte 22 of 32: 61616161616161616200", "hex from byte 22 of 32: 61616161616161616300"},
        {"after a NUL inside the text", "A\0B\0"s, "A\0C\0"s, "hex from byte 0 of 4: 41004200",
         "hex from byte 0 of 4: 41004300"},
        {"a backslash and n against a line break", "a\\nb"s + '\0', "a\nb"s + '\0', "hex from byte 0 of 5: 615C6E6200",
         "hex from byte 0 of 4: 610A6200"},
    };
    for (const auto& c : cases) {
        // The last argument bounds each side; when the shown texts would hide the difference, each
        // side becomes hex from some byte: 30 'a', a 'b' and a NUL make 32 bytes, shown as 10
        // bytes from byte 22, 20 digits, reaching byte 30 where the sides part. A NUL inside the
        // text, or an escape that reads like a line break, also turns to hex, each side with its
        // own length.
        const auto [first, second] = keywright::tool::differing_excerpts(REG_SZ, c.first, REG_SZ, c.second, 20);
        EXPECT_EQ(first, c.expected_first) << c.situation;
        EXPECT_EQ(second, c.expected_second) << c.situation;
    }
}

}  // namespace
