// Hex lists of .reg files in process: items that come in pieces, lines that
// continue, and bad items.

#include "regfile/hex_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(HexList, ItemsInPiecesAndLines)
{
    struct Case {
        const char* situation;
        std::vector<std::vector<std::string>> lines;  // each line, in the pieces it comes in
        // The bytes and, after each line, "+" when it continues and "," when
        // the list ended with a comma; or "error: " and why.
        std::string expected;
    };
    const Case cases[] = {
        {"one line", {{"01,02,ff"}}, "\x01\x02\xff"s},
        {"one digit is a byte", {{"1,a"}}, "\x01\x0a"s},
        {"spaces around items", {{" 01 , 02 "}}, "\x01\x02"s},
        {"an item cut between pieces", {{"0", "1,0", "2"}}, "\x01\x02"s},
        {"a line that continues", {{"01,02,\\"}, {"  03"}}, "\x01\x02+\x03"s},
        {"a continuation after an item", {{"01\\"}, {"02"}}, "\x01+\x02"s},
        {"an empty list", {{""}}, ""},
        {"a bad item", {{"01,zz"}}, "error: bad hex byte 'zz'"},
        {"three digits", {{"012,"}}, "error: bad hex byte '012'"},
        {"a long item before its comma", {{"0000"}}, "error: bad hex byte '0000'"},
        {"a comma at the end", {{"01,"}}, "\x01,"s},
        {"a comma, then a last line with nothing", {{"01,\\"}, {""}}, "\x01+,"s},
        {"a comma before a continuation", {{"01,\\"}, {"02"}}, "\x01+\x02"s},
        {"an empty item", {{"01,,02"}}, "error: bad hex byte ''"},
    };
    for (const auto& c : cases) {
        std::string bytes, result;
        keywright::tool::HexList list(bytes);
        std::optional<std::string> error;
        for (const auto& line : c.lines) {
            for (const auto& piece : line) {
                if (!error)
                    error = list.add(piece);
            }
            bool continued = false;
            if (!error)
                error = list.end_line(continued);
            result += bytes + (continued ? "+" : "") + (list.ended_with_comma() ? "," : "");
            bytes.clear();
        }
        EXPECT_EQ(error ? "error: " + *error : result, c.expected) << c.situation;
    }
}

}  // namespace
