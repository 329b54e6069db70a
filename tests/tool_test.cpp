// The keywright tool as a person uses it: the real program on a temporary store.

#include "support/tool_run.h"
#include "text/text_encoding.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <functional>
#include <regex>
#include <thread>

namespace {

using namespace keywright::tool_test;

// Adds one value of each type, given in the order Text, Path, List, Count, Big, Bytes, Nothing,
// Zero, and expects query to list them by name instead. Numbers come back in lowercase hex and
// bytes in uppercase hex. Without --recursive the subkey Sub shows only as a heading after a blank
// line, and its value is not printed.
TEST_F(Tool, AddAndQueryEveryType)
{
    ok({"add", "HKCU\\Software\\Demo", "--value", "Text", "--data", "hello world"});
    ok({"add", "HKCU\\Software\\Demo", "--value", "Path", "--type", "REG_EXPAND_SZ", "--data", "%HOME%\\bin"});
    // The data is the four characters a, backslash, 0, b. The backslash-zero separates the strings
    // of a REG_MULTI_SZ, and query prints it back in the same form.
    ok({"add", "HKCU\\Software\\Demo", "--value", "List", "--type", "REG_MULTI_SZ", "--data", "a\\0b"});
    // Decimal input is shown in hex: 42 becomes 0x2a.
    ok({"add", "HKCU\\Software\\Demo", "--value", "Count", "--type", "REG_DWORD", "--data", "42"});
    // The type name is matched regardless of case. 0x100000000 is 2^32, one more than a 32-bit
    // number holds, so only a QWORD can take it.
    ok({"add", "HKCU\\Software\\Demo", "--value", "Big", "--type", "reg_qword", "--data", "0x100000000"});
    // The hex digits come back in uppercase (00FF10), two per byte.
    ok({"add", "HKCU\\Software\\Demo", "--value", "Bytes", "--type", "REG_BINARY", "--data", "00ff10"});
    ok({"add", "HKCU\\Software\\Demo", "--value", "Nothing", "--type", "REG_NONE"});
    ok({"add", "HKCU\\Software\\Demo", "--value", "Zero", "--type", "REG_DWORD"});  // no --data: 0, as --help says
    // The long root name is accepted in place of HKCU and prints the same way. --default sets the
    // unnamed value, which is shown as (Default).
    ok({"add", "HKEY_CURRENT_USER\\Software\\Demo\\Sub", "--default", "--data", "inner"});
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Demo"}), "HKEY_CURRENT_USER\\Software\\Demo\n"
                                                     "    Big    REG_QWORD    0x100000000\n"
                                                     "    Bytes    REG_BINARY    00FF10\n"
                                                     "    Count    REG_DWORD    0x2a\n"
                                                     "    List    REG_MULTI_SZ    a\\0b\n"
                                                     "    Nothing    REG_NONE    \n"
                                                     "    Path    REG_EXPAND_SZ    %HOME%\\bin\n"
                                                     "    Text    REG_SZ    hello world\n"
                                                     "    Zero    REG_DWORD    0x0\n"
                                                     "\n"
                                                     "HKEY_CURRENT_USER\\Software\\Demo\\Sub\n");
    // With --recursive, the subkey's block comes last, with its value. Only that tail is compared,
    // so the Demo block above it is not tested twice.
    const std::string recursive = ok({"query", "HKCU\\Software\\Demo", "--recursive"});
    const std::string sub_block = "\nHKEY_CURRENT_USER\\Software\\Demo\\Sub\n    (Default)    REG_SZ    inner\n\n";
    // Checked first so that the substr below never gets a start position beyond the string, which
    // would throw.
    ASSERT_GT(recursive.size(), sub_block.size());
    EXPECT_EQ(recursive.substr(recursive.size() - sub_block.size()), sub_block);
    // The value is found regardless of case, and a single-value query echoes the name as typed
    // (COUNT), not as stored (Count).
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Demo", "--value", "COUNT"}),
              "HKEY_CURRENT_USER\\Software\\Demo\n    COUNT    REG_DWORD    0x2a\n");
}

// In this table, status 1 marks a request that was understood but refused, and 2 a command line
// the tool would not accept. Each message is looked for inside standard error, so it can be a part
// of the line. The two 300-character keys give the same command twice, checking two pieces of one
// message. 4294967296 is 2^32, one past the largest 32-bit number. delete without --force is
// refused here because the test's standard input is not a terminal, so the tool cannot ask.
TEST_F(Tool, RefusalsAndUsageErrors)
{
    ok({"add", "HKCU\\Software\\Demo", "--value", "Kept", "--data", "first"});
    const Refusal refusals[] = {
        {{"add", "HKCU\\Software\\Demo", "--value", "Kept", "--data", "second"}, 1, "use --force"},
        {{"delete", "HKCU\\Software\\Demo"}, 1, "standard input is not a terminal"},
        {{"delete", "HKCU\\Software\\Demo", "--value", "Absent"}, 1, "has no value 'Absent'"},
        {{"delete", "HKCU"}, 1, "root key cannot be deleted"},
        {{"query", "HKCU\\Software\\Absent"}, 1, "no such key"},
        {{"import", (dir / "absent.reg").string()}, 1, "cannot read"},
        {{"query"}, 2, "query takes one key"},
        {{"query", "HKXY\\Software"}, 2, "does not begin with a root key"},
        {{"add", "HKCU\\X", "--type", "REG_DWORD", "--value", "N", "--data", "4294967296"}, 2, "not a 32-bit number"},
        {{"add", "HKCU\\X", "--type", "REG_LINK", "--value", "N"}, 2, "unknown type"},
        {{"add", "HKCU\\X", "--type", "REG_BINARY", "--value", "N", "--data", "abc"}, 2, "odd number"},
        {{"add", "HKCU\\X", "--type", "REG_BINARY", "--value", "N", "--data", "ab cd"},
         2,
         "'ab cd' is not hex data: ' ' is not a hex digit"},
        {{"add", "HKCU\\Software\\" + std::string(300, 'k')}, 1, "cannot create HKEY_CURRENT_USER\\Software\\kkk"},
        {{"add", "HKCU\\Software\\" + std::string(300, 'k')}, 1, ": a key name may be at most 255 characters long"},
        {{"import", dir.string()}, 1, "cannot read " + dir.string() + ": Is a directory"},
        {{"export", "HKCU\\Software\\Demo", "/nonexistent/x.reg"},
         1,
         "cannot write /nonexistent/x.reg: No such file or directory"},
        {{"export", "HKCU\\Software\\Demo", "-", "--codepage", "1251"}, 2, "--codepage goes with --encoding regedit4"},
        {{"export", "HKCU\\Software\\Demo", "-", "--encoding", "utf-32"}, 2, "--encoding is utf-16, utf-8 or regedit4"},
        {{"export", "HKCU\\Software\\Demo", ""}, 2, "an empty file name names no file"},
        {{"delete", "HKCU\\X", "--value", "a", "--all-values"}, 2, "cannot be used together"},
        {{"query", "HKCU\\X", "--bogus"}, 2, "unknown option --bogus"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const auto& r : refusals) {
        // Every refusal, usage error or not, must fit on a single line of standard error.
        const ToolRun run = expect_refused(r);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;  // one line
    }
    // Nothing was changed by any of them.
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Demo", "--value", "Kept"}),
              "HKEY_CURRENT_USER\\Software\\Demo\n    Kept    REG_SZ    first\n");
    // The refusals above left the first data in place; --force is what lets the same add replace
    // it.
    ok({"add", "HKCU\\Software\\Demo", "--value", "Kept", "--data", "second", "--force"});
    EXPECT_NE(ok({"query", "HKCU\\Software\\Demo"}).find("second"), std::string::npos);
}

// A name the registry refuses is refused saying which limit it broke, the
// name cut short in the message.
TEST_F(Tool, ARefusedNameSaysWhichLimitItBroke)
{
    // Builds count levels of "L\", ending in a backslash. levels(512) gives a key 512 levels below
    // the root, and ok() shows the trailing backslash is accepted.
    const auto levels = [](std::size_t count) {
        std::string path;
        for (std::size_t i = 0; i < count; ++i)
            path += "L\\";
        return path;
    };
    // Each emoji takes four UTF-8 bytes and two UTF-16 units. 128 of them make 256 units, one over
    // the 255 limit, although the name is only 128 characters. The messages below count the limit
    // in UTF-16 units and shorten the name in characters.
    std::string wide_name;  // characters of two UTF-16 code units each
    for (int i = 0; i < 128; ++i)
        wide_name += "😀";
    // Exactly at the depth limit, so the 513-level case below fails by one level.
    ok({"add", "HKCU\\" + levels(512)});  // as deep as a key may be
    // Exactly at the value-name limit, so a name one character longer is refused.
    ok({"add", "HKCU\\Software\\Limits", "--value", std::string(16383, 'n')});
    struct Refusal {
        std::vector<std::string> args;
        std::string message;  // the line after "keywright: "
    };
    // A long name is shown as its first 41 characters, "...", then its last 20. The path is cut
    // the same way: "HKEY_CURRENT_USER\Software\" is 27 characters, and 14 k's bring the head to
    // 41.
    const std::string shown_k = "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...kkkkkkkkkkkkkkkkkkkk";
    // In the emoji case the path's head is those 27 characters plus 14 emoji (41 characters, not
    // UTF-16 units). Its tail is 14 emoji plus "\Below", 20 characters. The HKCR case has 511
    // levels, but HKCR lies two levels below HKLM, so the count is 513 against HKLM's limit. Every
    // message here is compared whole, with "keywright: " in front.
    const Refusal refusals[] = {
        {{"add", "HKCU\\Software\\" + std::string(256, 'k')},
         "cannot create HKEY_CURRENT_USER\\Software\\kkkkkkkkkkkkkk...kkkkkkkkkkkkkkkkkkkk: a key name may be at "
         "most 255 characters long, and '" +
             shown_k + "' has 256"},
        {{"add", "HKCU\\Software\\" + wide_name + "\\Below"},
         "cannot create HKEY_CURRENT_USER\\Software\\" + wide_name.substr(0, 14 * 4) + "..." +
             wide_name.substr(0, 14 * 4) + "\\Below: a key name may be at most 255 characters long, and '" +
             wide_name.substr(0, 41 * 4) + "..." + wide_name.substr(0, 20 * 4) + "' has 256"},
        {{"add", "HKCU\\" + levels(513)},
         "cannot create HKEY_CURRENT_USER\\L\\L\\L\\L\\L\\L\\L\\L\\L\\L\\L\\L...\\L\\L\\L\\L\\L\\L\\L\\L\\L\\L: a key "
         "may be at most 512 levels below HKEY_CURRENT_USER, and this one would be 513"},
        {{"add", "HKCR\\" + levels(511)},  // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes
         "cannot create HKEY_CLASSES_ROOT\\L\\L\\L\\L\\L\\L\\L\\L\\L\\L\\L\\L...\\L\\L\\L\\L\\L\\L\\L\\L\\L\\L: a "
         "key may be at most 512 levels below HKEY_LOCAL_MACHINE, and this one would be 513"},
        {{"add", "HKCU\\Software\\Limits", "--value", std::string(16384, 'n'), "--data", "x"},
         "cannot set the value 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...nnnnnnnnnnnnnnnnnnnn' in "
         "HKEY_CURRENT_USER\\Software\\Limits: a value name may be at most 16383 characters long, and this one "
         "has 16384"},
    };
    // A name the registry refuses exits with 1, like other refusals, not with 2 as a usage error
    // does.
    for (const auto& r : refusals) {
        const ToolRun run = run_tool(r.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "keywright: " + r.message + "\n");
    }
}

// Options as people mistype them are named for what they are; the one-letter
// forms mean one option wherever they are taken, and option values are read
// regardless of case.
TEST_F(Tool, OptionsAreReadAsTheyAreMeant)
{
    // The key exists, so each command below fails on its options and not on a missing key.
    ok({"add", "HKCU\\X"});
    struct Refusal {
        std::vector<std::string> args;
        std::string message;  // the line after "keywright: "
    };
    // A single-dash word is taken as a mistyped long option when it looks like one, -value
    // becoming --value, with any =value kept. An unknown single letter is pointed to "--". An
    // option value that is itself an option (--data) counts as missing. A global option such as
    // --wait or --store is refused after the command. The encoding value is read regardless of
    // case, but UTF-32 is not one of the three encodings. Every one of these exits with 2.
    const Refusal refusals[] = {
        {{"add", "HKCU\\X", "-value", "a"}, "unknown option -value (long options begin with two dashes: --value)"},
        {{"query", "HKCU\\X", "-format=json"},
         "unknown option -format=json (long options begin with two dashes: "
         "--format=json)"},
        {{"query", "HKCU\\X", "-x"}, "unknown option -x (an argument that begins with - goes after --)"},
        {{"find", "HKCU", "x", "-v"}, "unknown option -v (an argument that begins with - goes after --)"},
        {{"add", "HKCU\\X", "--value"}, "--value needs a value (NAME) after it"},
        {{"add", "HKCU\\X", "-v"}, "-v needs a value (NAME) after it"},
        {{"add", "HKCU\\X", "--value", "--data", "x"}, "--value needs a value (NAME) before --data"},
        {{"-store", "other.db", "query", "HKCU"}, "unknown option -store before the command (see keywright --help)"},
        {{"query", "HKCU\\X", "--wait", "1"}, "--wait goes before the command: keywright --wait SECONDS COMMAND ..."},
        {{"export", "HKCU\\X", "-", "--encoding", "UTF-32"}, "--encoding is utf-16, utf-8 or regedit4"},
    };
    for (const auto& r : refusals) {
        const ToolRun run = run_tool(r.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, "keywright: " + r.message + "\n");
    }

    const std::string key = "HKCU\\Software\\Short";
    // -v is --value and -f is --force. The second add would be refused without -f, since Name
    // already exists.
    ok({"add", key + "\\Sub", "-v", "Name", "--data", "first"});
    ok({"add", key + "\\Sub", "-v", "Name", "--data", "second", "-f"});
    // The word after -v is always its argument, even when it begins with a dash.
    ok({"add", key, "-v", "-dashed", "--data", "x"});  // a value may begin with a dash
    // Looked up as "name" and echoed that way, though it was stored as "Name".
    EXPECT_EQ(ok({"query", key + "\\Sub", "-v", "name"}), "HKEY_CURRENT_USER\\Software\\Short\\Sub\n"
                                                          "    name    REG_SZ    second\n");
    // The output of -r and --recursive is compared directly, so the two must match byte for byte.
    EXPECT_EQ(ok({"query", key, "-r"}), ok({"query", key, "--recursive"}));
    EXPECT_EQ(run_tool({"find", key, "--", "-dash"}).status, 0);  // after --, a word with a dash is an argument
    // Option values are read regardless of case, and "--format JSON" equals "--format=json".
    EXPECT_EQ(ok({"query", key, "--format", "JSON"}), ok({"query", key, "--format=json"}));
    const fs::path utf8 = dir / "utf8.reg", ansi = dir / "ansi.reg";
    // rfind(text, 0) == 0 below is the test for "starts with". A version 5 header marks the UTF-8
    // file, and REGEDIT4 marks the ANSI one.
    ok({"export", key, utf8.string(), "--encoding", "UTF-8"});
    ok({"export", key, ansi.string(), "--encoding=Regedit4", "--codepage", "1252"});
    EXPECT_EQ(slurp(utf8).rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
    EXPECT_EQ(slurp(ansi).rfind("REGEDIT4\r\n", 0), 0u);
    // Deleting a value also finds its name regardless of case. -f then deletes the key without
    // asking.
    ok({"delete", key + "\\Sub", "-v", "NAME"});
    ok({"delete", key, "-f"});
    EXPECT_EQ(run_tool({"query", key}).status, 1);

    // Help shows each short form beside its long one. An option with no short form is indented to
    // the same column.
    const std::string add_help = ok({"add", "--help"}), query_help = ok({"query", "--help"});
    for (const std::string line : {"  -v, --value NAME ", "  -f, --force ", "      --default "})
        EXPECT_NE(add_help.find(line), std::string::npos) << line;
    EXPECT_NE(query_help.find("  -r, --recursive "), std::string::npos);
}

// delete says what stops it: a key that is not there, or a standard key.
TEST_F(Tool, DeleteNamesWhatStopsIt)
{
    // A missing key is named the same way with or without --force.
    const std::string no_key = "cannot delete HKEY_CURRENT_USER\\Software\\Absent: no such key";
    const std::string standard = "; standard keys cannot be deleted";
    struct Refusal {
        std::vector<std::string> args;
        std::string message;  // the line after "keywright: "
    };
    // A standard key that holds another standard key names the one it holds, spelled as stored.
    // The key given is echoed as typed (system\currentcontrolset). Every refusal exits with 1.
    const Refusal refusals[] = {
        {{"delete", "HKCU\\Software\\Absent"}, no_key},
        {{"delete", "HKCU\\Software\\Absent", "--force"}, no_key},
        {{"delete", "HKLM\\SOFTWARE", "--force"},
         "cannot delete HKEY_LOCAL_MACHINE\\SOFTWARE: it is a standard key and holds another, "
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes" +
             standard},
        {{"delete", "HKLM\\system\\currentcontrolset", "--force"},
         "cannot delete HKEY_LOCAL_MACHINE\\system\\currentcontrolset: it is a standard key and holds another, "
         "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles" +
             standard},
        {{"delete", "HKCU\\Software"}, "cannot delete HKEY_CURRENT_USER\\Software: it is a standard key" + standard},
    };
    for (const auto& r : refusals) {
        const ToolRun run = run_tool(r.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "keywright: " + r.message + "\n");
    }
    const ToolRun imported = import_bytes("Windows Registry Editor Version 5.00\r\n\r\n[-HKEY_CLASSES_ROOT\\.txt]\r\n"
                                          "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes]\r\n");
    EXPECT_EQ(imported.status, 1);
    EXPECT_NE(imported.err.find(":4: cannot delete HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes: it is a standard key" +
                                standard + "; nothing was imported\n"),
              std::string::npos)
        << imported.err;
}

// Data without a value's name is the default value's, as Windows' tool takes it.
TEST_F(Tool, DataWithoutAValueNameSetsTheDefaultValue)
{
    const std::string key = "HKCU\\Software\\Default";
    // The file lands in dir. --data-file "data.txt" below finds it by a relative name, as the tool
    // runs there.
    spit(dir / "data.txt", "from a file");
    ok({"add", key, "--data", "given"});
    EXPECT_EQ(ok({"query", key, "--default"}), "HKEY_CURRENT_USER\\Software\\Default\n"
                                               "    (Default)    REG_SZ    given\n");
    // Data given without --value went to the default value, so the same add again is refused as an
    // overwrite.
    const ToolRun again = run_tool({"add", key, "--data", "other"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "keywright: HKEY_CURRENT_USER\\Software\\Default already has a default value; use --force "
                         "to overwrite it\n");
    // With -f the default value may also change its type, here from REG_SZ to REG_DWORD.
    ok({"add", key, "--type", "REG_DWORD", "--data", "7", "-f"});
    EXPECT_NE(ok({"query", key, "--default"}).find("(Default)    REG_DWORD    0x7"), std::string::npos);
    ok({"add", key, "--data-file", "data.txt", "--force"});
    EXPECT_NE(ok({"query", key, "--default"}).find("(Default)    REG_SZ    from a file"), std::string::npos);
}

// query --recursive with a value's name: that value in every key that has it.
TEST_F(Tool, QueryRecursiveWithAValueListsEveryKeyThatHasIt)
{
    const std::string key = "HKCU\\Software\\Tree";
    // Tree has Colour, A has only another value, A\B has COLOUR as a DWORD, and C has only a
    // default value.
    ok({"add", key, "--value", "Colour", "--data", "red"});
    ok({"add", key + "\\A", "--value", "other", "--data", "x"});
    ok({"add", key + "\\A\\B", "--value", "COLOUR", "--type", "REG_DWORD", "--data", "2"});
    ok({"add", key + "\\C", "--data", "the default"});
    // Only the keys that have the value are printed, matched regardless of case. Under --recursive
    // each key shows its stored name (Colour, COLOUR), not the "colour" typed.
    EXPECT_EQ(ok({"query", key, "--recursive", "--value", "colour"}), "HKEY_CURRENT_USER\\Software\\Tree\n"
                                                                      "    Colour    REG_SZ    red\n"
                                                                      "\n"
                                                                      "HKEY_CURRENT_USER\\Software\\Tree\\A\\B\n"
                                                                      "    COLOUR    REG_DWORD    0x2\n"
                                                                      "\n");
    // --default with -r works the same way: only C has a default value.
    EXPECT_EQ(ok({"query", key, "-r", "--default"}), "HKEY_CURRENT_USER\\Software\\Tree\\C\n"
                                                     "    (Default)    REG_SZ    the default\n"
                                                     "\n");
    // JSON keeps the whole tree, and keys without the value get an empty values array. A is
    // subkeys[0] and B is that key's subkeys[0]. The DWORD's data is a JSON number, not text.
    const auto doc = nlohmann::json::parse(ok({"query", key, "-r", "-v", "colour", "--format", "json"}));
    EXPECT_EQ(doc.at("values").size(), 1u);
    EXPECT_EQ(doc.at("subkeys").at(0).at("values"), nlohmann::json::array()) << "A has no Colour";
    EXPECT_EQ(doc.at("subkeys").at(0).at("subkeys").at(0).at("values").at(0).at("data"), 2);
    // A line for each key that has it, and none for the others.
    EXPECT_EQ(ok({"query", key, "-r", "-v", "colour", "--format", "jsonl"}),
              "{\"path\":\"HKEY_CURRENT_USER\\\\Software\\\\Tree\",\"values\":[{\"name\":\"Colour\",\"type\":"
              "\"REG_SZ\",\"data\":\"red\"}]}\n"
              "{\"path\":\"HKEY_CURRENT_USER\\\\Software\\\\Tree\\\\A\\\\B\",\"values\":[{\"name\":\"COLOUR\","
              "\"type\":\"REG_DWORD\",\"data\":2}]}\n");
    // When no key has the value, every output format fails with status 1.
    EXPECT_EQ(run_tool({"query", key, "-r", "-v", "Absent", "--format", "jsonl"}).status, 1);
    // The failing text query writes nothing to standard output and exactly one line to standard
    // error.
    const ToolRun none = run_tool({"query", key, "-r", "-v", "Absent"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "keywright: neither HKEY_CURRENT_USER\\Software\\Tree nor a key below it has a value 'Absent'\n");
}

// Now in UTC, to the second, as --verbose shows times (made here with the C
// library, so that it does not check the tool against itself).
std::string utc_now()
{
    // gmtime_r is the POSIX thread-safe form of gmtime. The fixed-width form, such as
    // 2024-01-02T03:04:05Z, is 20 characters with its NUL, inside the 32-byte buffer. It also
    // sorts as text in time order, which the comparisons below rely on.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Older is written first and Dated more than a second later, so the two keys must show different
// times. Each time must fall between the clock readings taken before and after.
TEST_F(Tool, QueryVerboseShowsEachKeysLastWriteTime)
{
    const std::string key = "HKCU\\Software\\Dated";
    const std::string before = utc_now();
    ok({"add", key + "\\Older", "--value", "Old", "--data", "x"});
    // Times are shown to the second: the key's own value is written a
    // second later (making a subkey writes the key too).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ok({"add", key, "--value", "New", "--data", "y"});
    const std::string after = utc_now();

    // The text form: a line after each key's name.
    const std::string text = ok({"query", key, "--recursive", "--verbose"});
    // The backslashes are doubled twice, once for C++ and once for the regex, to match a single
    // one in the output. Each key shows its time on the line after its name, before its values.
    const std::regex dated("HKEY_CURRENT_USER\\\\Software\\\\Dated\n    last write time: (\\S+)\n"
                           "    New    REG_SZ    y\n\n"
                           "HKEY_CURRENT_USER\\\\Software\\\\Dated\\\\Older\n    last write time: (\\S+)\n"
                           "    Old    REG_SZ    x\n\n");
    std::smatch times;
    ASSERT_TRUE(std::regex_match(text, times, dated)) << text;
    // times[1] is Dated's and times[2] is Older's, in the order the keys are printed.
    const std::string parent = times[1], child = times[2];
    EXPECT_TRUE(std::regex_match(parent, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << parent;
    // These are plain string comparisons, which order the times correctly because of their
    // fixed-width form.
    EXPECT_LE(before, child);
    EXPECT_LT(child, parent) << "each key shows its own time";
    EXPECT_LE(parent, after);
    // A single-value query still shows the key's time. The name is echoed as typed ("new").
    EXPECT_EQ(ok({"query", key, "--verbose", "--value", "new"}),
              "HKEY_CURRENT_USER\\Software\\Dated\n    last write time: " + parent + "\n    new    REG_SZ    y\n");
    // Under --recursive, the value's stored name ("Old") is shown, and only the key that has it.
    EXPECT_EQ(ok({"query", key, "-r", "--verbose", "-v", "old"}),
              "HKEY_CURRENT_USER\\Software\\Dated\\Older\n    last write time: " + child +
                  "\n    Old    REG_SZ    x\n\n");

    // JSON: a member of each key's object, the subkeys' under --recursive.
    const auto doc = nlohmann::json::parse(ok({"query", key, "--recursive", "--verbose", "--format", "json"}));
    // In JSON, each key's object carries its own time. Without --verbose the member is absent
    // altogether.
    EXPECT_EQ(doc.at("last_write_time"), parent);
    EXPECT_EQ(doc.at("subkeys").at(0).at("last_write_time"), child);
    const auto one = nlohmann::json::parse(ok({"query", key, "--verbose", "--format", "json", "--value", "New"}));
    EXPECT_EQ(one.at("last_write_time"), parent);
    const auto plain = nlohmann::json::parse(ok({"query", key, "--recursive", "--format", "json"}));
    EXPECT_FALSE(plain.contains("last_write_time")) << "only under --verbose";

    // JSON lines: a member of each key's line.
    const std::string prefix = "{\"path\":\"HKEY_CURRENT_USER\\\\Software\\\\Dated";
    // In JSON lines, last_write_time comes between path and values on each key's line.
    EXPECT_EQ(ok({"query", key, "--recursive", "--verbose", "--format", "jsonl"}),
              prefix + "\",\"last_write_time\":\"" + parent +
                  "\",\"values\":[{\"name\":\"New\",\"type\":\"REG_SZ\",\"data\":\"y\"}]}\n" + prefix +
                  "\\\\Older\",\"last_write_time\":\"" + child +
                  "\",\"values\":[{\"name\":\"Old\",\"type\":\"REG_SZ\",\"data\":\"x\"}]}\n");
    EXPECT_EQ(ok({"query", key, "--verbose", "--format", "jsonl", "-v", "new"}),
              prefix + "\",\"last_write_time\":\"" + parent +
                  "\",\"values\":[{\"name\":\"new\",\"type\":\"REG_SZ\",\"data\":\"y\"}]}\n");
}

TEST_F(Tool, DeleteValuesAndTrees)
{
    // Creating A\B\C makes every key on the way, so Tree holds a chain three deep.
    ok({"add", "HKCU\\Software\\Tree\\A\\B\\C", "--value", "Deep", "--data", "x"});
    ok({"add", "HKCU\\Software\\Tree", "--value", "One", "--data", "1"});
    ok({"add", "HKCU\\Software\\Tree", "--value", "Two", "--data", "2"});
    // The value is deleted by a lowercase name, so the match ignores case.
    ok({"delete", "HKCU\\Software\\Tree", "--value", "one"});
    // A plain query lists only the direct subkey A, not B or C.
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Tree"}),
              "HKEY_CURRENT_USER\\Software\\Tree\n    Two    REG_SZ    2\n\nHKEY_CURRENT_USER\\Software\\Tree\\A\n");
    // --all-values empties the key of its values but keeps its subkeys.
    ok({"delete", "HKCU\\Software\\Tree", "--all-values"});
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Tree"}),
              "HKEY_CURRENT_USER\\Software\\Tree\n\nHKEY_CURRENT_USER\\Software\\Tree\\A\n");
    // --force deletes the whole tree without asking, so Software is left with a heading and a
    // blank line.
    ok({"delete", "HKCU\\Software\\Tree", "--force"});
    EXPECT_EQ(ok({"query", "HKCU\\Software"}), "HKEY_CURRENT_USER\\Software\n\n");
}

// A tree that holds a key that cannot be deleted (HKLM\SOFTWARE\Classes,
// which every store keeps) is refused, naming that key, and left whole: the
// keys listed before it are not deleted either.
TEST_F(Tool, DeleteOfATreeHoldingAStandardKeyLeavesTheTreeWhole)
{
    // Aaa sorts before Classes and Zzz after it. The snapshot must therefore show that keys on
    // both sides of the refused one are kept.
    ok({"add", "HKLM\\SOFTWARE\\Aaa\\B\\C", "--value", "Deep", "--data", "x"});
    ok({"add", "HKLM\\SOFTWARE\\Classes\\Kind"});
    ok({"add", "HKLM\\SOFTWARE\\Zzz"});
    // A snapshot is taken of the subtree alone, before and after, so any partial delete would
    // show.
    const std::string before = snapshot("HKLM\\SOFTWARE");
    const ToolRun run = run_tool({"delete", "HKLM\\SOFTWARE", "--force"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes"), std::string::npos) << run.err;
    EXPECT_EQ(snapshot("HKLM\\SOFTWARE"), before);
}

// On a terminal, delete asks first, counting the keys that would go.
TEST_F(Tool, DeleteAsksOnATerminal)
{
    // script -q keeps quiet, -e passes back the child's exit status, and -c runs the command on a
    // terminal. /dev/null takes the typescript.
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    ok({"add", "HKCU\\Software\\Ask\\One\\Two"});
    ok({"add", "HKCU\\Software\\Ask\\Other"});
    struct Question {
        std::string key;
        std::string answer;
        std::string asked;
        int status;
    };
    // Ask holds One, One\Two and Other, so 3 keys are below it, and One holds just one key, so the
    // singular is used. An empty answer counts as no. Only "y" deletes, exiting 0, and a no exits
    // 1.
    const Question questions[] = {
        {"HKCU\\Software\\Ask", "n\n", "Delete HKEY_CURRENT_USER\\Software\\Ask and the 3 keys below it? [y/N] ", 1},
        {"HKCU\\Software\\Ask\\One", "\n", "Delete HKEY_CURRENT_USER\\Software\\Ask\\One and the key below it? [y/N] ",
         1},
        {"HKCU\\Software\\Ask\\Other", "y\n", "Delete HKEY_CURRENT_USER\\Software\\Ask\\Other? [y/N] ", 0},
    };
    for (const auto& q : questions) {
        // The prompt is looked for in script's output, which carries what the tool wrote to its
        // terminal. The answer goes to script's input.
        const ToolRun run = shell("script -qec " + shell_quote(tool({"delete", q.key})) + " /dev/null", q.answer);
        EXPECT_EQ(run.status, q.status) << run.out;
        EXPECT_NE(run.out.find(q.asked), std::string::npos) << run.out;
    }
    // Only Other went. One\Two is still there but is not listed, since a plain query shows direct
    // subkeys only.
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Ask"}),
              "HKEY_CURRENT_USER\\Software\\Ask\n\nHKEY_CURRENT_USER\\Software\\Ask\\One\n");
}

TEST_F(Tool, HelpTellsEveryCommand)
{
    const std::string help = ok({"--help"});
    // Each command must appear in the main help indented by two spaces. Its own --help must start
    // with its usage line.
    for (const char* command : {"query", "add", "delete", "export", "import"}) {
        EXPECT_NE(help.find(std::string("  ") + command), std::string::npos) << command;
        const std::string own = ok({command, "--help"});
        EXPECT_EQ(own.rfind(std::string("usage: keywright ") + command, 0), 0u) << command;
    }
    EXPECT_NE(help.find(store.string()), std::string::npos) << "names the store in use";
    EXPECT_NE(help.find("keywright --help | --version"), std::string::npos);
    EXPECT_NE(ok({"add", "--help"}).find("Without --data: empty text, the number 0, or no bytes."), std::string::npos);
    // With no arguments at all the tool gives a usage error, status 2.
    EXPECT_EQ(run_tool({}).status, 2);
}

// Every type, awkward names and data, long and empty values, default values:
// exported, imported into an empty store and exported again, byte for byte.
TEST_F(Tool, ExportImportRoundTrip)
{
    // Quotes and brackets in a key name must survive the .reg syntax, which uses both.
    const std::string key = "HKCU\\Software\\Round \"Trip\" [1]";
    ok({"add", key, "--default", "--data", "the default"});
    // The value name holds a quote, a backslash and an equals sign, all of them significant in a
    // .reg line.
    ok({"add", key, "--value", "quote\"back\\slash=eq", "--data", "say \"hi\" C:\\dir\\"});
    ok({"add", key, "--value", "unicode é ☃", "--data", "naïve ☃"});
    ok({"add", key, "--value", "empty text", "--data", ""});
    ok({"add", key, "--value", "empty bytes", "--type", "REG_BINARY"});
    // 3000 hex digits make 1500 bytes of 0xAA, enough to force the export to wrap onto
    // continuation lines.
    ok({"add", key, "--value", "long", "--type", "REG_BINARY", "--data", std::string(3000, 'a')});
    ok({"add", key, "--value", "dword", "--type", "REG_DWORD", "--data", "0xdeadbeef"});
    ok({"add", key, "--value", "qword", "--type", "REG_QWORD", "--data", "1"});
    ok({"add", key, "--value", "expand", "--type", "REG_EXPAND_SZ", "--data", "%PATH%;x"});
    ok({"add", key, "--value", "multi", "--type", "REG_MULTI_SZ", "--data", "one\\0two\\0three"});
    ok({"add", key, "--value", "none", "--type", "REG_NONE", "--data", "0102"});
    ok({"add", key + "\\Empty Sub"});
    ok({"add", key + "\\Sub\\Deeper", "--default", "--data", "deep"});

    const fs::path first = dir / "first.reg", second = dir / "second.reg";
    ok({"export", key, first.string()});
    // After the store is emptied, an import of the export must rebuild it exactly. A second export
    // must then match the first byte for byte.
    const std::string before = snapshot();
    remove_store();
    ok({"import", first.string()});
    EXPECT_EQ(snapshot(), before);
    ok({"export", key, second.string()});
    EXPECT_EQ(slurp(first), slurp(second));
    // The default export is UTF-16LE, opened with the byte-order mark FF FE.
    EXPECT_EQ(slurp(first).substr(0, 2), "\xFF\xFE");

    // The UTF-8 form carries the same.
    const fs::path utf8 = dir / "utf8.reg";
    ok({"export", key, utf8.string(), "--encoding", "utf-8"});
    remove_store();
    ok({"import", utf8.string()});
    EXPECT_EQ(snapshot(), before);
    const std::string text = slurp(utf8);
    EXPECT_NE(text.find("\"quote\\\"back\\\\slash=eq\"=\"say \\\"hi\\\" C:\\\\dir\\\\\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"long\"=hex:aa,aa,"), std::string::npos);
    // A wrapped line ends with a comma, a backslash and CRLF, and the next one starts with two
    // spaces.
    EXPECT_NE(text.find(",\\\r\n  aa,"), std::string::npos) << "long data continues on further lines";
}

TEST_F(Tool, HandWrittenFilesInEveryFormat)
{
    // Old\Child is there so that deleting Old must take its subkey too. Keep's Gone value is
    // deleted by the file, and Stays must remain.
    ok({"add", "HKCU\\Software\\Old\\Child", "--value", "v", "--data", "x"});
    ok({"add", "HKCU\\Software\\Keep", "--value", "Gone", "--data", "x"});
    ok({"add", "HKCU\\Software\\Keep", "--value", "Stays", "--data", "x"});
    // The body has a comment, escaped text, a DWORD in uppercase hex and hex data continued onto
    // the next line. It also deletes a key that is missing (NeverWas) and a value that is missing,
    // neither of which is an error. The short root HKCU is used in a section heading.
    const std::string body = "\r\n; a comment\r\n"
                             "[HKEY_CURRENT_USER\\Software\\New]\r\n"
                             "@=\"default\"\r\n"
                             "\"Text\"=\"a \\\"quoted\\\" \\\\ text\"\r\n"
                             "\"Number\"=dword:0000002A\r\n"
                             "\"Bytes\"=hex:01,02,\\\r\n"
                             "  03,04\r\n"
                             "\r\n"
                             "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
                             "[-HKEY_CURRENT_USER\\Software\\NeverWas]\r\n"
                             "[HKCU\\Software\\Keep]\r\n"
                             "\"Gone\"=-\r\n"
                             "\"NeverWas\"=-\r\n";
    // hex(2) is UTF-16LE in version 5 files and 8-bit text in REGEDIT4 files.
    const std::string v5_expand = "\"Expand\"=hex(2):25,00,58,00,25,00,00,00\r\n";
    // The same %X% with its terminating NUL, one byte per character instead of two.
    const std::string v4_expand = "\"Expand\"=hex(2):25,58,25,00\r\n";
    // New is opened a second time at the end, so its values from both sections must be merged.
    const std::string v5 = "Windows Registry Editor Version 5.00\r\n" + body + "[HKCU\\Software\\New]\r\n" + v5_expand;
    // The REGEDIT4 header ends in a bare LF, while the body uses CRLF. Both line endings must be
    // accepted in one file.
    const std::string v4 = "REGEDIT4\n" + body + "[HKCU\\Software\\New]\n" + v4_expand;
    // This is what the store must hold after any of the imports. Old is gone, Keep has only Stays,
    // and New's values are in name order. The DWORD is in lowercase hex and the continued bytes
    // are joined.
    const std::string expected = "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Keep]\r\n\"Stays\"=\"x\"\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\New]\r\n"
                                 "@=\"default\"\r\n"
                                 "\"Bytes\"=hex:01,02,03,04\r\n"
                                 "\"Expand\"=hex(2):25,00,58,00,25,00,00,00\r\n"
                                 "\"Number\"=dword:0000002a\r\n"
                                 "\"Text\"=\"a \\\"quoted\\\" \\\\ text\"\r\n\r\n";

    struct Format {
        const char* name;
        std::string bytes;
    };
    // utf8_to_utf16le returns an optional-like result. value() takes the bytes, and the UTF-16
    // form is prefixed with FF FE by hand.
    const Format formats[] = {
        {"version 5, UTF-16LE", "\xFF\xFE" + keywright::tool::utf8_to_utf16le(v5).value()},
        {"version 5, UTF-8 with a mark", "\xEF\xBB\xBF" + v5},
        {"version 5, UTF-8", v5},
        {"REGEDIT4", v4},
    };
    // The snapshot is itself .reg text, which is why it can be imported again below to restore the
    // start.
    const std::string start = snapshot();
    for (const auto& format : formats) {
        const fs::path file = dir / "hand.reg";
        spit(file, format.bytes);
        const ToolRun run = run_tool({"import", file.string()});
        EXPECT_EQ(run.status, 0) << format.name << ": " << run.err;
        EXPECT_EQ(snapshot(), expected) << format.name;
        // Put the starting tree back for the next format.
        remove_store();
        spit(dir / "start.reg", start);
        ok({"import", (dir / "start.reg").string()});
    }
}

TEST_F(Tool, BadFilesChangeNothingAndNameTheLine)
{
    ok({"add", "HKCU\\Software\\Existing", "--value", "v", "--data", "x"});
    const std::string before = snapshot();
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::string good = "[HKCU\\Software\\Added]\r\n\"a\"=\"1\"\r\n";
    struct BadFile {
        const char* situation;
        std::string bytes;
        // "bad.reg: " with no number means the file is refused as a whole, before any line is
        // read.
        std::string where;  // "file:line:" or "file:" for the file as a whole
        const char* message;
        std::vector<std::string> options = {};
    };
    const BadFile cases[] = {
        {"wrong header", "Registry Editor 9\r\n" + good, "bad.reg: ", "not a registry file"},
        {"empty file", "", "bad.reg: ", "not a registry file"},
        {"unknown root", header + good + "[HKEY_NOWHERE\\X]\r\n", "bad.reg:5:", "unknown root"},
        {"bad hex byte", header + good + "\"b\"=hex:01,zz\r\n", "bad.reg:5:", "bad hex byte 'zz'"},
        {"bad dword", header + good + "\"b\"=dword:123456789\r\n", "bad.reg:5:", "one to eight hex digits"},
        {"bad escape", header + good + "\"b\"=\"a\\qb\"\r\n", "bad.reg:5:", "bad escape sequence \\q (known: "},
        {"bad escape of a letter beyond ASCII", header + good + "\"b\"=\"a\\Éb\"\r\n",
         "bad.reg:5:", "bad escape sequence \\É (known: "},
        {"unclosed string", header + good + "\"b\"=\"abc\r\n", "bad.reg:5:", "not closed"},
        {"a continuation line missing before more", header + good + "\"b\"=hex:01,\\\r\n\r\n\"c\"=\"x\"\r\n",
         "bad.reg:6:", "no continuation line"},
        {"a bad value before any key", header + "\"b\"=\"x\r\n" + good, "bad.reg:3:", "not closed"},
        {"unknown data", header + good + "\"b\"=word:1\r\n", "bad.reg:5:", "unknown value data"},
        {"stray line", header + good + "what is this\r\n", "bad.reg:5:", "expected a [key]"},
        {"odd UTF-16 text", header + good + "\"b\"=hex(1):41\r\n", "bad.reg:5:", "not valid UTF-16"},
        {"a whole root deleted", header + good + "[-HKEY_CURRENT_USER]\r\n",
         "bad.reg:5:", "cannot delete a whole root"},
        {"a NUL in a name", header + good + "\"a" + std::string(1, '\0') + "b\"=\"x\"\r\n",
         "bad.reg:5:", "NUL character"},
        {"a NUL after the data", header + good + "\"b\"=\"x\"" + std::string(1, '\0') + "\r\n",
         "bad.reg:5:", "NUL character"},
        {"not UTF-8", header + good + "\"caf\xE9\"=\"x\"\r\n", "bad.reg:5:", "not valid UTF-8"},
        {"a UTF-8 surrogate", header + good + "\"\xED\xA0\x80\"=\"x\"\r\n", "bad.reg:5:", "not valid UTF-8"},
        {"a lone UTF-16 surrogate",
         "\xFF\xFE" + keywright::tool::utf8_to_utf16le(header + good).value() + std::string("\x3D\xD8\r\0\n\0", 6),
         "bad.reg:5:", "not valid UTF-16"},
        {"a byte code page 1253 has no character for",
         "REGEDIT4\r\n\r\n" + good + "\"\xAA\"=\"x\"\r\n",
         "bad.reg:5:",
         "not valid code page 1253",
         {"--codepage", "1253"}},
    };
    // Each case overwrites bad.reg. Any options, such as the code page, are appended after the
    // file name.
    for (const auto& c : cases) {
        spit(dir / "bad.reg", c.bytes);
        std::vector<std::string> args = {"import", (dir / "bad.reg").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = run_tool(args);
        // Every bad file must fail with 1, name the right place and problem, say nothing was
        // imported, and leave the store as it was.
        EXPECT_EQ(run.status, 1) << c.situation;
        EXPECT_NE(run.err.find(c.where), std::string::npos) << c.situation << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.situation << ": " << run.err;
        EXPECT_NE(run.err.find("nothing was imported"), std::string::npos) << c.situation;
        EXPECT_EQ(snapshot(), before) << c.situation;
    }
}

TEST_F(Tool, AFileTheRegistryRefusesPartWayIsNotAppliedAtAll)
{
    // Every line parses, but the last value's name is longer than the
    // registry allows: the changes before it must not stay.
    const std::string file = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKCU\\Software\\Partial]\r\n\"a\"=\"1\"\r\n\"" +
                             std::string(16384, 'n') + "\"=\"too long a name\"\r\n";
    spit(dir / "partial.reg", file);
    const ToolRun run = run_tool({"import", (dir / "partial.reg").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("partial.reg:5: cannot set the value 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn..."
                           "nnnnnnnnnnnnnnnnnnnn' in HKEY_CURRENT_USER\\Software\\Partial: a value name may be at "
                           "most 16383 characters long, and this one has 16384; nothing was imported\n"),
              std::string::npos)
        << run.err;
    // The message is the tool's own, in the same form as add's, with no wording passed through
    // from the library.
    EXPECT_EQ(run.err.find("refused"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Set value error"), std::string::npos) << "the library's own words stay inside it";
    EXPECT_EQ(run_tool({"query", "HKCU\\Software\\Partial"}).status, 1) << "the key made on line 3 is gone again";
}

// An import that the store itself cannot take (here: a file-size limit
// stops its writes part-way) says so, rather than blaming the line it had
// reached.
TEST_F(Tool, AnImportTheStoreCannotTakeBlamesTheStore)
{
    // 3000 keys, each holding 1000 characters, make roughly three megabytes, far beyond the
    // file-size limit set below.
    std::string many = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int i = 0; i < 3000; ++i)
        many += "[HKCU\\Software\\Many\\K" + std::to_string(i) + "]\r\n\"v\"=\"" + std::string(1000, 'x') + "\"\r\n";
    spit(dir / "many.reg", many);
    ok({"add", "HKCU\\Software\\Kept"});
    // ulimit -f caps the size of the files the tool may write, so the store's writes fail
    // part-way. many.reg is found by a relative name because the tool runs in dir.
    const ToolRun run = shell("ulimit -f 1000; " + tool({"import", "many.reg"}));
    EXPECT_EQ(run.status, 1);
    // The line number reached is given, but the blame goes to the store and not to the file's
    // content.
    EXPECT_EQ(run.err.rfind("keywright: importing many.reg failed at line ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(": the registry store could not be read or written; nothing was imported\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run_tool({"query", "HKCU\\Software\\Many"}).status, 1) << "nothing was imported";
}

TEST_F(Tool, BadStoresGiveOneClearLineAndStayAsTheyWere)
{
    // Two values of 3000 characters make the store large enough for the check below.
    ok({"add", "HKCU\\Software\\Kept", "--value", "v", "--data", std::string(3000, 'x')});
    ok({"add", "HKCU\\Software\\Kept\\Sub", "--value", "w", "--data", std::string(3000, 'y')});
    const std::string real_store = slurp(store);
    // More than 8192 bytes, so the truncated copy, half the store, still holds over 4096 bytes.
    ASSERT_GT(real_store.size(), 8192u);

    // prepare makes the bad store on disk. environment is put before the tool's name, so a case
    // can point KEYWRIGHT_REGISTRY elsewhere, or unset it. The message must contain
    // expected_in_message.
    struct BadStore {
        const char* situation;
        std::function<void()> prepare;
        std::string environment;  // before the tool's name on the command line
        std::vector<std::string> args;
        std::string expected_in_message;
    };
    const fs::path text_file = dir / "text.db", truncated = dir / "truncated.db", folder = dir / "folder.db";
    const fs::path read_only = dir / "read-only.db", locked = dir / "locked";
    // The same add is used by most cases, as a write shows most problems.
    const std::string add_value[] = {"add", "HKCU\\Software\\Kept", "--value", "new", "--data", "z"};
    const std::vector<std::string> add(std::begin(add_value), std::end(add_value));
    // A missing directory is named by the directory, not the file. The last case unsets
    // KEYWRIGHT_REGISTRY so the store is looked for under XDG_DATA_HOME, a directory that can be
    // read but not written.
    const BadStore cases[] = {
        {"not a store", [&] { spit(text_file, "this is not a registry store\n"); },
         "KEYWRIGHT_REGISTRY=" + text_file.string(), add, text_file.string()},
        {"truncated store",
         [&] { spit(truncated, real_store.substr(0, real_store.size() / 2)); },
         "KEYWRIGHT_REGISTRY=" + truncated.string(),
         {"query", "HKCU", "--recursive"},
         truncated.string()},
        {"a directory in the file's place", [&] { fs::create_directory(folder); },
         "KEYWRIGHT_REGISTRY=" + folder.string(), add, folder.string()},
        {"a store in a missing directory", [] {}, "KEYWRIGHT_REGISTRY=" + (dir / "missing" / "r.db").string(), add,
         (dir / "missing").string()},
        {"a read-only store",
         [&] {
             spit(read_only, real_store);
             fs::permissions(read_only, fs::perms::owner_read);
         },
         unprivileged("env KEYWRIGHT_REGISTRY=" + read_only.string()), add, "is read-only"},
        {"an unwritable data directory",
         [&] {
             fs::create_directory(locked);
             fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
         },
         unprivileged("env -u KEYWRIGHT_REGISTRY XDG_DATA_HOME=" + locked.string()), add, locked.string()},
    };
    // Every regular file under dir is read before the run, not following symbolic links. Files
    // whose names begin with "std" are left out. After the run, each one kept must be unchanged.
    for (const auto& c : cases) {
        c.prepare();
        std::vector<std::pair<fs::path, std::string>> before;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (fs::is_regular_file(entry.symlink_status()) && entry.path().filename().string().rfind("std", 0) != 0)
                before.emplace_back(entry.path(), slurp(entry.path()));
        }
        // Each bad store must give exit status 1 and exactly one line that names the problem.
        const ToolRun run = run_tool(c.args, "", c.environment);
        EXPECT_EQ(run.status, 1) << c.situation;
        EXPECT_NE(run.err.find(c.expected_in_message), std::string::npos) << c.situation << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.situation << ": " << run.err;
        for (const auto& [path, contents] : before)
            EXPECT_EQ(slurp(path), contents) << c.situation << ": " << path << " changed";
    }
    // A read-only store still answers queries.
    const ToolRun query = run_tool({"query", "HKCU\\Software\\Kept"}, "", cases[4].environment);
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_NE(query.out.find("REG_SZ"), std::string::npos);
}

}  // namespace

namespace keywright::tool_test {
namespace {

// Opening a store of an older layout upgrades it; names that had to be
// renamed for it are told once, on standard error.
TEST_F(Tool, UpgradeNotesAreToldOnce)
{
    // KEYWRIGHT_STORE_DATA is joined to the file name by string-literal concatenation. The copy
    // replaces the store with one of an older layout.
    fs::copy_file(KEYWRIGHT_STORE_DATA "/store-layout-2.db", store);
    // The first query upgrades the store. A renamed value is shown under its new name.
    const ToolRun first = run_tool({"query", "HKCU\\Software\\Example"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("GRÖßE (renamed 1)"), std::string::npos) << first.out;
    // Counts each occurrence of the note's prefix. Starting the next search one past the last
    // match keeps the same note from being counted twice.
    std::size_t notes = 0;
    for (std::size_t at = 0;
         (at = first.err.find("keywright: upgrading the registry store: ", at)) != std::string::npos; ++at)
        ++notes;
    EXPECT_EQ(notes, 3u) << first.err;
    EXPECT_NE(first.err.find("'GRÖßE' of HKEY_CURRENT_USER\\Software\\Example is now called 'GRÖßE (renamed 1)'"),
              std::string::npos)
        << first.err;
    // The upgraded store is already in the new layout, so a second run writes nothing to standard
    // error.
    const ToolRun second = run_tool({"query", "HKCU\\Software\\Example"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
}

}  // namespace
}  // namespace keywright::tool_test
