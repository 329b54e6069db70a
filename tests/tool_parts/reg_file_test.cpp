// The .reg reader and writer in process: what a file's bytes read as, change
// by change, and the bytes a file is written as.

#include "common/hex.h"
#include "regfile/reg_file_reader.h"
#include "regfile/reg_file_writer.h"
#include "text/text_encoding.h"
#include "text/value_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using keywright::tool::parse_reg_file;
using keywright::tool::ParsedRegFile;
using keywright::tool::RegChange;
using keywright::tool::RegFileWriter;
using keywright::tool::RegFormat;
using keywright::tool::StringOutput;
using keywright::tool::Value;

const std::string header = "Windows Registry Editor Version 5.00\r\n";

std::string utf16_file(const std::string& utf8)
{
    return "\xFF\xFE" + keywright::tool::utf8_to_utf16le(utf8).value();
}

// A value as changes() shows its setting: "set NAME = TYPE:HEX".
std::string set_line(const Value& value)
{
    return "set " + value.name + " = " + std::to_string(value.type) + ":" +
           keywright::hex::bytes(value.data, keywright::hex::Letters::lower) + "\n";
}

// What a file asks for, a line per change: "+key NAME", "-key NAME",
// "set NAME = TYPE:HEX" or "-value NAME"; and "error LINE: MESSAGE" last when
// the file cannot be used.
std::string changes(const ParsedRegFile& parsed)
{
    std::string text;
    for (const RegChange& change : parsed.changes) {
        switch (change.kind) {
        case RegChange::Kind::create_key:
            text += "+key " + change.key.full() + "\n";
            break;
        case RegChange::Kind::delete_key:
            text += "-key " + change.key.full() + "\n";
            break;
        case RegChange::Kind::set_value:
            text += set_line(change.value);
            break;
        case RegChange::Kind::delete_value:
            text += "-value " + change.value.name + "\n";
            break;
        }
    }
    if (parsed.error)
        text += "error " + std::to_string(parsed.error->line) + ": " + parsed.error->message + "\n";
    return text;
}

// The values a file sets, in the file's order.
std::vector<Value> values_set(const ParsedRegFile& parsed)
{
    std::vector<Value> values;
    for (const RegChange& change : parsed.changes) {
        if (change.kind == RegChange::Kind::set_value)
            values.push_back(change.value);
    }
    return values;
}

// REGEDIT4 files are in an ANSI code page: names and text come out as UTF-8.
TEST(RegFileReader, Regedit4TextIsInItsCodePage)
{
    struct Case {
        const char* situation;
        std::string file;
        int codepage;
        std::string name;  // as the store holds it: UTF-8
        DWORD type;
        std::string data;  // UTF-8, without its NUL
    };
    const Case cases[] = {
        {"Windows-1252 by default", "REGEDIT4\r\n\r\n[HKCU\\Software\\Ansi]\r\n\"Caf\xE9\"=\"na\xEFve \x80\"\r\n",
         keywright::tool::default_codepage, "Café", REG_SZ, "naïve €"},
        {"hex(2) text in the code page", "REGEDIT4\r\n\r\n[HKCU\\Software\\Ansi]\r\n\"Caf\xE9\"=hex(2):e9,00\r\n",
         keywright::tool::default_codepage, "Café", REG_EXPAND_SZ, "é"},
        {"Cyrillic in code page 1251",
         "REGEDIT4\r\n\r\n[HKCU\\Software\\Ansi]\r\n\"\xCF\xF0\xE8\"=\"\xEC\xE8\xF0\"\r\n", 1251, "При", REG_SZ, "мир"},
        {"the bytes of 1252 that Windows reads as C1 controls",
         "REGEDIT4\r\n\r\n[HKCU\\Software\\Ansi]\r\n\"a\x81\x8D\"=\"\x8F\x90\x9D\"\r\n",
         keywright::tool::default_codepage, "a\u0081\u008D", REG_SZ, "\u008F\u0090\u009D"},
        {"those bytes in hex(2) text", "REGEDIT4\r\n\r\n[HKCU\\Software\\Ansi]\r\n\"x\"=hex(2):81,9d,00\r\n",
         keywright::tool::default_codepage, "x", REG_EXPAND_SZ, "\u0081\u009D"},
        {"and those of 1250", "REGEDIT4\r\n\r\n[HKCU\\Software\\Ansi]\r\n\"\x83\"=\"\x98\"\r\n", 1250, "\u0083", REG_SZ,
         "\u0098"},
        {"Shift-JIS, whose second bytes may be a backslash",
         "REGEDIT4\r\n\r\n[HKCU\\Software\\Ansi]\r\n\"\x83\x5C\"=\"\x95\x5C\"\r\n", 932, "ソ", REG_SZ, "表"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        EXPECT_EQ(changes(parse_reg_file(c.file, c.codepage)),
                  "+key HKEY_CURRENT_USER\\Software\\Ansi\n" + set_line(Value{c.name, c.type, c.data + '\0'}));
    }
}

// Comments may follow a key line, a value's data, a continuation backslash,
// and stand on lines between continuation lines; a ';' inside quotes or a key
// name is no comment.
TEST(RegFileReader, CommentsWhereWindowsAcceptsThem)
{
    const std::string expected = "+key HKEY_CURRENT_USER\\Software\\Commented\n"
                                 "set text = 1:61203b206200\n"
                                 "set number = 4:2a000000\n"
                                 "set bytes = 3:01020304\n";
    struct Place {
        const char* where;
        std::string body;
    };
    const Place places[] = {
        {"after a key line", "[HKCU\\Software\\Commented] ; the key\r\n\"text\"=\"a ; b\"\r\n"
                             "\"number\"=dword:2a\r\n\"bytes\"=hex:01,02,03,04\r\n"},
        {"after a value's data", "[HKCU\\Software\\Commented]\r\n\"text\"=\"a ; b\" ; text\r\n"
                                 "\"number\"=dword:0000002a;number\r\n\"bytes\"=hex:01,02,03,04 ; bytes\r\n"},
        {"after a continuation backslash", "[HKCU\\Software\\Commented]\r\n\"text\"=\"a ; b\"\r\n"
                                           "\"number\"=dword:2a\r\n\"bytes\"=hex:01,02,\\ ; more to come\r\n"
                                           "  03,04\r\n"},
        {"between continuation lines", "[HKCU\\Software\\Commented]\r\n\"text\"=\"a ; b\"\r\n"
                                       "\"number\"=dword:2a\r\n\"bytes\"=hex:01,\\\r\n; a comment line\r\n"
                                       "   ;another\r\n  02,03,\\\r\n  04\r\n"},
    };
    for (const auto& place : places)
        EXPECT_EQ(changes(parse_reg_file(header + "\r\n" + place.body)), expected) << place.where;
    // A key name may hold ']' and ';' itself.
    EXPECT_EQ(changes(parse_reg_file(header + "[HKCU\\Software\\a];b]\r\n[HKCU\\Software\\c] ; d]\r\n")),
              "+key HKEY_CURRENT_USER\\Software\\a];b\n+key HKEY_CURRENT_USER\\Software\\c] ; d\n");
}

// What `parsed` warned of, a line each: "LINE: MESSAGE".
std::string warnings(const ParsedRegFile& parsed)
{
    std::string text;
    for (const auto& warning : parsed.warnings)
        text += std::to_string(warning.line) + ": " + warning.message + "\n";
    return text;
}

// Lines that Windows accepts though it never writes them are read as it
// reads them, each with a warning naming its line.
TEST(RegFileReader, LinesWindowsAcceptsAreReadWithAWarning)
{
    const std::string key = "[HKCU\\Software\\Lenient]\r\n";
    const std::string added = "+key HKEY_CURRENT_USER\\Software\\Lenient\n";
    struct Case {
        const char* situation;
        std::string body;  // after the header line
        std::string expected;
        std::string warned;
    };
    const Case cases[] = {
        {"a hex list ending with a comma", key + "\"b\"=hex:01,02,\r\n\"c\"=dword:1\r\n",
         added + "set b = 3:0102\nset c = 4:01000000\n", "3: a hex list ends with ',': the bytes before it are kept\n"},
        {"a comma on the last continuation line", key + "\"b\"=hex:01,\\\r\n  02,\r\n", added + "set b = 3:0102\n",
         "4: a hex list ends with ',': the bytes before it are kept\n"},
        {"a continuation backslash on the file's last line", key + "\"b\"=hex:01,02,\\\r\n", added + "set b = 3:0102\n",
         "3: the file ends after a hex line ending in '\\': the list ends there\n"},
        {"the same, blank lines and a comment after it", key + "\"b\"=hex(2):41,00,00,00\\\r\n\r\n; end\r\n\r\n",
         added + "set b = 2:4100\n", "3: the file ends after a hex line ending in '\\': the list ends there\n"},
        {"values before the first key", "\"a\"=\"x\"\r\n\"b\"=hex:01,\\\r\n  02\r\n" + key + "\"c\"=\"y\"\r\n",
         added + "set c = 1:7900\n",
         "2: a value before any [key] line is ignored\n3: a value before any [key] line is ignored\n"},
        {"values after a key deletion", "[-HKCU\\Software\\Gone]\r\n\"a\"=\"x\"\r\n@=-\r\n" + key + "\"c\"=\"y\"\r\n",
         "-key HKEY_CURRENT_USER\\Software\\Gone\n" + added + "set c = 1:7900\n",
         "3: a value after a [-key] line is ignored\n4: a value after a [-key] line is ignored\n"},
        {"text after a key's closing bracket", "[HKCU\\Software\\Lenient] junk\r\n\"c\"=\"y\"\r\n",
         added + "set c = 1:7900\n", "2: the text after the key's closing ']' is ignored\n"},
        {"a name holding ']' and text after it", "[HKCU\\Software\\a]b]junk\r\n",
         "+key HKEY_CURRENT_USER\\Software\\a]b\n", "2: the text after the key's closing ']' is ignored\n"},
        // Still errors: what follows is not the list's end, and a value
        // outside a key must still be a value.
        {"a blank line after a backslash, then more", key + "\"b\"=hex:01,\\\r\n\r\n\"c\"=\"y\"\r\n",
         "error 4: a hex line ending in '\\' has no continuation line\n", ""},
        {"a bad value outside a key", "\"a\"=word:1\r\n" + key,
         "error 2: unknown value data: expected \"text\", dword:, hex: or hex(type):\n", ""},
    };
    for (const auto& c : cases) {
        const ParsedRegFile parsed = parse_reg_file(header + c.body);
        EXPECT_EQ(changes(parsed), c.expected) << c.situation;
        EXPECT_EQ(warnings(parsed), c.warned) << c.situation;
    }
}

// Lines of several megabytes, as other programs write them: hex data on one
// line, long text, a long comment, each read as it comes.
TEST(RegFileReader, LongLinesReadTheSame)
{
    std::string data, hex_list;
    for (std::size_t i = 0; i < 3 * 1024 * 1024 + 7; ++i) {
        const auto byte = static_cast<unsigned char>(i * 13);
        data.push_back(static_cast<char>(byte));
        keywright::hex::append_byte(hex_list, byte, keywright::hex::Letters::lower);
        hex_list.push_back(',');
    }
    hex_list.pop_back();
    const std::size_t split = 3 * 700000;  // an item boundary past the first megabyte
    const std::string text(2 * 1024 * 1024 + 3, 't');
    const std::string file = header + "\r\n[HKCU\\Software\\Long]\r\n" + "\"one line\"=hex:" + hex_list +
                             " ; after it\r\n" + ";" + std::string(3 * 1024 * 1024, 'c') + "\r\n" + "\"text\"=\"" +
                             text + "\" ; after it\r\n" + "\"continued\"=hex:" + hex_list.substr(0, split) +
                             "\\\r\n  " + hex_list.substr(split) + "\r\n";
    const ParsedRegFile parsed = parse_reg_file(file);
    ASSERT_FALSE(parsed.error) << parsed.error->line << ": " << parsed.error->message;
    const std::vector<Value> values = values_set(parsed);
    ASSERT_EQ(values.size(), 3u);
    for (const Value& value : {values[0], values[2]}) {
        EXPECT_EQ(value.type, DWORD{REG_BINARY}) << value.name;
        EXPECT_TRUE(value.data == data) << value.name;
    }
    EXPECT_EQ(values[0].name, "one line");
    EXPECT_EQ(values[2].name, "continued");
    EXPECT_EQ(values[1].name, "text");
    EXPECT_EQ(values[1].type, DWORD{REG_SZ});
    EXPECT_TRUE(values[1].data == text + '\0');
}

// Every string of a list is kept, empty ones too, and shown so.
TEST(RegFileReader, EveryStringOfAListIsKept)
{
    // "a", "", "b", "" and the NUL that ends the list.
    const ParsedRegFile parsed =
        parse_reg_file(utf16_file(header + "[HKCU\\Software\\Lists]\r\n"
                                           "\"gaps\"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00,00,00\r\n"));
    const std::vector<Value> values = values_set(parsed);
    ASSERT_EQ(values.size(), 1u) << changes(parsed);
    EXPECT_EQ(values[0].type, DWORD{REG_MULTI_SZ});
    std::string shown;
    keywright::tool::show_data(values[0].type, values[0].data, [&](std::string_view piece) { shown += piece; });
    EXPECT_EQ(shown, "a\\0\\0b\\0");
}

// Written in a code page, with the bytes Windows reads as C1 controls as
// those bytes, and read back the same.
TEST(RegFileWriter, Regedit4IsWrittenInItsCodePage)
{
    const std::vector<Value> values = {
        {"C1\u0081", REG_SZ, "\u008D\u008F\u0090\u009D"s + '\0'},
        {"Café", REG_SZ, "naïve"s + '\0'},
        {"Path", REG_EXPAND_SZ, "%é%"s + '\0'},
    };
    StringOutput output;
    RegFileWriter writer(output, RegFormat::regedit4);
    writer.key("HKEY_CURRENT_USER\\Software\\Ansi");
    for (const Value& value : values)
        writer.value(value);
    writer.finish();
    EXPECT_EQ(output.text(),
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ansi]\r\n\"C1\x81\"=\"\x8D\x8F\x90\x9D\"\r\n"
              "\"Caf\xE9\"=\"na\xEFve\"\r\n\"Path\"=hex(2):25,e9,25,00\r\n\r\n");
    std::string expected = "+key HKEY_CURRENT_USER\\Software\\Ansi\n";
    for (const Value& value : values)
        expected += set_line(value);
    EXPECT_EQ(changes(parse_reg_file(output.text())), expected);
}

// Text with control characters is written quoted as Windows writes it (line
// breaks as \n and \r, a tab and other controls as they are), and reads back
// byte for byte; only text holding a NUL before its end needs hex(1).
TEST(RegFileWriter, ControlCharactersInTextAreWrittenQuoted)
{
    struct Case {
        const char* situation;
        Value value;
        std::string line;  // as written
    };
    const Case cases[] = {
        {"a line feed", {"lf", REG_SZ, "a\nb"s + '\0'}, "\"lf\"=\"a\\nb\""},
        {"a carriage return and a line break", {"crlf", REG_SZ, "a\r\nb\r"s + '\0'}, "\"crlf\"=\"a\\r\\nb\\r\""},
        {"tabs", {"tab", REG_SZ, "\ta\tb\t"s + '\0'}, "\"tab\"=\"\ta\tb\t\""},
        {"other controls", {"c", REG_SZ, "\x01\x07\x1b\x1f\x7f"s + '\0'}, "\"c\"=\"\x01\x07\x1b\x1f\x7f\""},
        {"beside escapes", {"e", REG_SZ, "\\\n\"\t"s + '\0'}, "\"e\"=\"\\\\\\n\\\"\t\""},
        {"a NUL before the end", {"nul", REG_SZ, "a\0b"s + '\0'}, "\"nul\"=hex(1):61,00,00,00,62,00,00,00"},
        {"no NUL at the end", {"open", REG_SZ, "a\n"s}, "\"open\"=hex(1):61,00,0a,00"},
    };
    for (const auto& c : cases) {
        for (const RegFormat format : {RegFormat::utf8, RegFormat::utf16le, RegFormat::regedit4}) {
            SCOPED_TRACE(std::string(c.situation) + ", format " + std::to_string(static_cast<int>(format)));
            StringOutput output;
            RegFileWriter writer(output, format);
            writer.key("HKEY_CURRENT_USER\\Software\\Controls");
            writer.value(c.value);
            writer.finish();
            if (format == RegFormat::utf8) {
                EXPECT_EQ(output.text(),
                          header + "\r\n[HKEY_CURRENT_USER\\Software\\Controls]\r\n" + c.line + "\r\n\r\n");
            }
            EXPECT_EQ(changes(parse_reg_file(output.text())),
                      "+key HKEY_CURRENT_USER\\Software\\Controls\n" + set_line(c.value));
        }
    }
}

// Names and text a file cannot hold are refused before anything of them is
// written; line breaks in a value name are written as \n and \r.
TEST(RegFileWriter, WhatAFileCannotHold)
{
    struct Case {
        const char* situation;
        RegFormat format;
        std::string key;
        Value value;
        std::string expected;  // the whole file, or "refused: " and why
    };
    const Case cases[] = {
        {"line breaks in a value name",
         RegFormat::utf8,
         "HKEY_CURRENT_USER\\Software\\Breaks",
         {"two\nlines\r", REG_SZ, "x"s + '\0'},
         header + "\r\n[HKEY_CURRENT_USER\\Software\\Breaks]\r\n\"two\\nlines\\r\"=\"x\"\r\n\r\n"},
        {"a line break in a key name",
         RegFormat::utf16le,
         "HKEY_CURRENT_USER\\Software\\Breaks\\a\nb",
         {"v", REG_SZ, "x"s + '\0'},
         "refused: a key name cannot hold a line break"},
        {"the same in a REGEDIT4 file",
         RegFormat::regedit4,
         "HKEY_CURRENT_USER\\Software\\Breaks\\a\nb",
         {"v", REG_SZ, "x"s + '\0'},
         "refused: a key name cannot hold a line break"},
        {"text the code page has no character for",
         RegFormat::regedit4,
         "HKEY_CURRENT_USER\\Software\\Ansi",
         {"Snow", REG_SZ, "☃"s + '\0'},
         "refused: the text holds '☃', which code page 1252"},
    };
    for (const auto& c : cases) {
        StringOutput output;
        RegFileWriter writer(output, c.format);
        std::string result;
        try {
            writer.key(c.key);
            writer.value(c.value);
            writer.finish();
            result = output.text();
        } catch (const keywright::tool::Unwritable& e) {
            result = "refused: " + std::string(e.what());
        }
        if (c.expected.rfind("refused: ", 0) == 0)
            EXPECT_EQ(result.substr(0, c.expected.size()), c.expected) << c.situation << ": " << result;
        else
            EXPECT_EQ(result, c.expected) << c.situation;
    }
}

}  // namespace
