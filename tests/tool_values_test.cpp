// Values in and out of the keywright tool: query's JSON, read back with a
// JSON parser, and data from files and standard input.

#include "common/hex.h"
#include "posix/registry_store.h"
#include "support/tool_run.h"

#include <nlohmann/json.hpp>

#include <random>
#include <sstream>

namespace {

using namespace keywright::tool_test;
using nlohmann::json;

// Fixture over Tool. Each test adds values through the tool or set_raw, then reads them back with
// query and checks the JSON field by field.
class ToolValues : public Tool {
protected:
    // Sets a value through the registry calls themselves, for data that the
    // tool would not write (text that is not UTF-8, a number of another size).
    void set_raw(const std::string& key, const std::string& name, DWORD type, const std::string& data) const
    {
        // Switches the registry calls to the test's own store file, so the write lands where the
        // tool will read it. ASSERT_EQ here returns only from this helper, not from the calling
        // test.
        ASSERT_EQ(keywright::registry::use_store(store.string()), ERROR_SUCCESS);
        HKEY handle = nullptr;
        // RegCreateKeyA opens the key or creates it, so several values can be set on one key in
        // turn. The key path has no HKCU prefix because HKEY_CURRENT_USER is passed as the root.
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, key.c_str(), &handle), ERROR_SUCCESS);
        // The byte count is data.size(), so any terminating NUL must already be in data. That is
        // why some callers build std::string with an explicit length.
        EXPECT_EQ(RegSetValueExA(handle, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
        // Switches back to an in-memory store after closing the handle, so the process no longer
        // uses the file that the tool will open next.
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    }

    // Runs query with the given arguments and "--format json" added at the end. It checks that the
    // output ends in a newline, then parses it; json::parse throws on any output that is not one
    // JSON document.
    json query_json(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all = {"query"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--format", "json"});
        const std::string out = ok(all);
        EXPECT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        return json::parse(out);
    }

    // The value of that name in a parsed key.
    static json value_named(const json& key, const std::string& name)
    {
        // Returns the first value whose name matches exactly; comparison here is case-sensitive
        // even where the tool's lookup is not.
        for (const json& value : key.at("values")) {
            if (value.at("name") == name)
                return value;
        }
        // A missing name records a non-fatal failure and returns a null json. A later .at() on
        // that null throws, and the test reports the throw as a failure.
        ADD_FAILURE() << "no value " << name << " in " << key.dump();
        return json();
    }

    static std::string random_bytes(std::size_t size)
    {
        // The fixed seed gives the same bytes on every run, so a failure can be reproduced.
        std::mt19937 generator(1234);
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(generator() & 0xff);
        return bytes;
    }

    static std::string hex(const std::string& bytes)
    {
        // Lower-case hex, the form the tool's JSON uses for binary data (for example "00ff10").
        return keywright::hex::bytes(bytes, keywright::hex::Letters::lower);
    }
};

// Fills one key with every value type, plus raw values the tool would not write, and checks
// query's JSON form for each one.
TEST_F(ToolValues, QueryAsJsonGivesEachTypeItsOwnForm)
{
    const std::string key = "HKCU\\Software\\Json";
    ok({"add", key, "--default", "--data", "the default"});
    ok({"add", key, "--value", "quote\"back\\slash\ttab", "--data", "line\nbreak \"quoted\" ☃"});
    ok({"add", key, "--value", "Path", "--type", "REG_EXPAND_SZ", "--data", "%HOME%\\bin"});
    ok({"add", key, "--value", "List", "--type", "REG_MULTI_SZ", "--data", "one\\0two\\0three"});
    ok({"add", key, "--value", "Empty list", "--type", "REG_MULTI_SZ"});
    ok({"add", key, "--value", "Count", "--type", "REG_DWORD", "--data", "0xdeadbeef"});
    ok({"add", key, "--value", "Big", "--type", "REG_QWORD", "--data", "18446744073709551615"});
    ok({"add", key, "--value", "Past doubles", "--type", "REG_QWORD", "--data", "9007199254740993"});  // 2^53 + 1
    ok({"add", key, "--value", "Bytes", "--type", "REG_BINARY", "--data", "00ff10"});
    ok({"add", key, "--value", "Nothing", "--type", "REG_NONE"});
    // The length 5 includes the terminating NUL after the 0xE9 byte. The expected hex "636166e900"
    // is those five bytes.
    set_raw("Software\\Json", "Latin-1", REG_SZ, std::string("caf\xE9", 5));
    // A REG_DWORD of 2 bytes, not 4, so it cannot be shown as a number and is expected as hex.
    set_raw("Software\\Json", "Short", REG_DWORD, "\x01\x02");
    set_raw("Software\\Json", "Big-endian", REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x2a", 4));
    set_raw("Software\\Json", "Odd type", 0x1234, "ab");
    // Length 4 keeps both NULs: "A", NUL, "B", NUL gives the hex "41004200".
    set_raw("Software\\Json", "NUL inside", REG_SZ, std::string("A\0B\0", 4));
    set_raw("Software\\Json", "Two NULs", REG_EXPAND_SZ, std::string("A\0\0", 3));
    // No terminating NUL at all, yet the expected output is still plain text "abc".
    set_raw("Software\\Json", "No NUL", REG_SZ, "abc");
    // Creates Sub and Sub\Deeper, giving a nested tree for the --recursive check below.
    ok({"add", key + "\\Sub\\Deeper", "--value", "Deep", "--data", "down here"});

    const json doc = query_json({key});
    EXPECT_EQ(doc.at("path"), "HKEY_CURRENT_USER\\Software\\Json");
    struct Expected {
        std::string name;
        std::string type;
        json data;
        // True when the value must carry "encoding": "hex" because its bytes do not fit the type's
        // usual JSON form.
        bool hex_encoded;
        // A REG_QWORD's number as text too, which readers that hold numbers
        // as doubles (and round past 2^53) still read exactly.
        const char* data_string = nullptr;
    };
    // One entry per value set above; the count check after the loop makes sure the tool reports
    // nothing more.
    const Expected expected[] = {
        {"", "REG_SZ", "the default", false},
        {"quote\"back\\slash\ttab", "REG_SZ", "line\nbreak \"quoted\" ☃", false},
        {"Path", "REG_EXPAND_SZ", "%HOME%\\bin", false},
        {"List", "REG_MULTI_SZ", json::array({"one", "two", "three"}), false},
        {"Empty list", "REG_MULTI_SZ", json::array(), false},
        {"Count", "REG_DWORD", 0xdeadbeefu, false},
        {"Big", "REG_QWORD", 18446744073709551615ull, false, "18446744073709551615"},
        {"Past doubles", "REG_QWORD", 9007199254740993ull, false, "9007199254740993"},
        {"Bytes", "REG_BINARY", "00ff10", false},
        {"Nothing", "REG_NONE", "", false},
        {"Latin-1", "REG_SZ", "636166e900", true},
        {"Short", "REG_DWORD", "0102", true},
        {"Big-endian", "REG_DWORD_BIG_ENDIAN", "0000002a", false},
        {"Odd type", "0x1234", "6162", false},
        {"NUL inside", "REG_SZ", "41004200", true},  // a JSON string would end at the NUL, or hide it
        {"Two NULs", "REG_EXPAND_SZ", "410000", true},
        {"No NUL", "REG_SZ", "abc", false},
    };
    for (const auto& e : expected) {
        const json value = value_named(doc, e.name);
        EXPECT_EQ(value.at("type"), e.type) << e.name;
        EXPECT_EQ(value.at("data"), e.data) << e.name;
        EXPECT_EQ(value.contains("encoding"), e.hex_encoded) << e.name;
        if (e.hex_encoded) {
            EXPECT_EQ(value.at("encoding"), "hex");
        }
        // value() returns "none" when data_string is absent, so entries with a null data_string
        // check that the field is missing.
        EXPECT_EQ(value.value("data_string", "none"), e.data_string ? e.data_string : "none") << e.name;
    }
    EXPECT_EQ(doc.at("values").size(), std::size(expected));
    // Only the direct child Sub is listed; Deeper appears only under recursion.
    EXPECT_EQ(doc.at("subkeys"), json::parse(R"([{"name": "Sub", "path": "HKEY_CURRENT_USER\\Software\\Json\\Sub"}])"));

    // --recursive nests each subkey with its own values and subkeys.
    const json tree = query_json({key, "--recursive"});
    // The recursive tree's top-level values must match the flat query's values exactly.
    EXPECT_EQ(tree.at("values"), doc.at("values"));
    const json& sub = tree.at("subkeys").at(0);
    EXPECT_EQ(sub.at("name"), "Sub");
    // Sub has no values yet; the name that is not UTF-8 is added to it further down.
    EXPECT_EQ(sub.at("values"), json::array());
    const json& deeper = sub.at("subkeys").at(0);
    EXPECT_EQ(deeper.at("path"), "HKEY_CURRENT_USER\\Software\\Json\\Sub\\Deeper");
    EXPECT_EQ(value_named(deeper, "Deep").at("data"), "down here");
    EXPECT_EQ(deeper.at("subkeys"), json::array());

    // --value: the key's path and that one value.
    const json one = query_json({key, "--value", "count"});
    EXPECT_EQ(one.at("values").size(), 1u);
    EXPECT_EQ(one.at("values").at(0).at("data"), 0xdeadbeefu);
    // A single-value query leaves out the subkeys field entirely.
    EXPECT_FALSE(one.contains("subkeys"));

    // A value name that is not UTF-8 still gives a document a parser reads.
    set_raw("Software\\Json\\Sub", std::string("bad\xFF", 4), REG_SZ, "x");
    // Index 0 works because the bad-named value is the only one in Sub.
    const json replaced = query_json({key + "\\Sub"});
    // The 0xFF byte, which is not valid UTF-8, comes back replaced by the sequence shown, so the
    // document parses.
    EXPECT_EQ(replaced.at("values").at(0).at("name"), "bad\xEF\xBF\xBD");

    // An unknown format is a usage error with status 2.
    const ToolRun wrong = run_tool({"query", key, "--format", "xml"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--format is text, json or jsonl"), std::string::npos);
    // A missing value gives status 1, not 2.
    EXPECT_EQ(run_tool({"query", key, "--format", "json", "--value", "Absent"}).status, 1);
}

// --format jsonl: a line for each key, each a document of its own, so that a
// tree as deep as the registry allows (512 levels) needs no reader that
// follows 512 levels of nesting. Keys come before the keys below them.
TEST_F(ToolValues, JsonLinesGiveEachKeyALineHoweverDeep)
{
    const std::string top = "HKCU\\Software\\Deep";
    std::string deepest = top;
    // The loop runs 510 times, for levels 3 through 512. With Software and Deep that makes 512
    // levels below HKCU.
    for (int level = 3; level <= 512; ++level)  // Software and Deep are the first two of 512 levels below HKCU
        deepest += "\\k";
    // 2^53 + 1 at the bottom checks that data_string survives at full depth.
    ok({"add", deepest, "--value", "Bottom", "--type", "REG_QWORD", "--data", "9007199254740993"});
    ok({"add", top, "--value", "Top", "--data", "top"});
    ok({"add", top + "\\Side"});

    const std::string out = ok({"query", top, "--recursive", "--format", "jsonl"});
    std::vector<json> lines;
    std::istringstream stream(out);
    // Each line is parsed on its own, so every line must be a complete JSON document.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(json::parse(line));
    // 1 for Deep, 510 for the k keys and 1 for Side, giving 512 lines.
    ASSERT_EQ(lines.size(), 512u) << "Deep, the 510 keys below it, and Side";
    std::string expected_path = "HKEY_CURRENT_USER\\Software\\Deep";
    // Checks the first 511 lines, which go down one k per line. The last line, Side, is checked
    // separately.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i].at("path"), expected_path) << "line " << i;
        // Recursive jsonl lines carry no subkeys field; the nesting is given by the paths alone.
        EXPECT_FALSE(lines[i].contains("subkeys"));
        expected_path += "\\k";
    }
    EXPECT_EQ(lines.front().at("values"), json::parse(R"([{"name":"Top","type":"REG_SZ","data":"top"}])"));
    // The second-to-last line is the deepest k, the key that holds Bottom.
    EXPECT_EQ(
        lines[lines.size() - 2].at("values"),
        json::parse(
            R"([{"name":"Bottom","type":"REG_QWORD","data":9007199254740993,"data_string":"9007199254740993"}])"));
    // Side comes after the whole k chain, so a key's subtree is finished before its next sibling.
    EXPECT_EQ(lines.back(), json::parse(R"({"path":"HKEY_CURRENT_USER\\Software\\Deep\\Side","values":[]})"));

    // Without --recursive, one line: the key, its values and its subkeys' names.
    EXPECT_EQ(json::parse(ok({"query", top, "--format", "jsonl"})),
              json::parse(
                  R"({"path":"HKEY_CURRENT_USER\\Software\\Deep","values":[{"name":"Top","type":"REG_SZ","data":"top"}],
                              "subkeys":[{"name":"k","path":"HKEY_CURRENT_USER\\Software\\Deep\\k"},
                                         {"name":"Side","path":"HKEY_CURRENT_USER\\Software\\Deep\\Side"}]})"));
    EXPECT_EQ(
        json::parse(ok({"query", top, "--value", "Top", "--format", "jsonl"})),
        json::parse(
            R"({"path":"HKEY_CURRENT_USER\\Software\\Deep","values":[{"name":"Top","type":"REG_SZ","data":"top"}]})"));

    // Characters that some line readers take for a line break are escaped.
    ok({"add", top, "--value", "Lines", "--data", "a\u0085b\u2028c\u2029d"});
    // These are the three characters NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
    const std::string line = ok({"query", top, "--value", "Lines", "--format", "jsonl"});
    // None of the raw bytes of those three characters may appear in the output line.
    for (const char* raw : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        EXPECT_EQ(line.find(raw), std::string::npos) << line;
    // Parsing the escapes gives back the original string.
    EXPECT_EQ(json::parse(line).at("values").at(0).at("data"), "a\u0085b\u2028c\u2029d");
}

// Adds values from files, from standard input and from --data with separators, then reads them all
// back in one query.
TEST_F(ToolValues, DataFromFilesAndStandardInput)
{
    const std::string key = "HKCU\\Software\\Files";
    // 1 MiB of seeded random bytes, which must round-trip through --data-file unchanged.
    const std::string large = random_bytes(1024 * 1024);  // far beyond what one argument may hold
    spit(dir / "large.bin", large);
    spit(dir / "text.txt", "first line\nsecond ☃ line\n");
    spit(dir / "lines.txt", "alpha\nbeta\ngamma\n");
    spit(dir / "escaped.txt", "a\\0b\\0c");
    // Little-endian 2a 00 00 00 reads as the REG_DWORD 42.
    spit(dir / "four.bin", std::string("\x2a\0\0\0", 4));
    // Little-endian bytes 01 00 00 00 02 00 00 00 read as the REG_QWORD 0x0000000200000001.
    spit(dir / "eight.bin", std::string("\x01\0\0\0\x02\0\0\0", 8));
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string input;  // standard input
        json data;          // as query --format json gives it
    };
    // A "--data-file" of "-" reads standard input, which is taken from the case's input field.
    const Case cases[] = {
        {"Large", {"--type", "REG_BINARY", "--data-file", "large.bin"}, "", hex(large)},
        {"None", {"--type", "REG_NONE", "--data-file", "-"}, std::string("\0\x01", 2), "0001"},
        {"Text", {"--data-file", "text.txt"}, "", "first line\nsecond ☃ line\n"},
        {"Expand", {"--type", "REG_EXPAND_SZ", "--data-file", "-"}, "%HOME%", "%HOME%"},
        {"Lines",
         {"--type", "REG_MULTI_SZ", "--separator", "\\n", "--data-file", "lines.txt"},
         "",
         json::array({"alpha", "beta", "gamma"})},
        {"Escaped", {"--type", "REG_MULTI_SZ", "--data-file", "escaped.txt"}, "", json::array({"a", "b", "c"})},
        {"Commas",
         {"--type", "REG_MULTI_SZ", "--separator", ",", "--data", "x,y,z,"},
         "",
         json::array({"x", "y", "z"})},
        {"Arrows",
         {"--type", "REG_MULTI_SZ", "--separator", "→", "--data", "left→right"},
         "",
         json::array({"left", "right"})},
        {"Tabs", {"--type", "REG_MULTI_SZ", "--separator", "\\t", "--data-file", "-"}, "p\tq", json::array({"p", "q"})},
        {"Dword", {"--type", "REG_DWORD", "--data-file", "four.bin"}, "", 42},
        {"Qword", {"--type", "REG_QWORD", "--data-file", "eight.bin"}, "", 0x0000000200000001ull},
        {"Nuls",
         {"--type", "REG_MULTI_SZ", "-0", "--data-file", "-"},
         std::string("a b\0c\0", 6),
         json::array({"a b", "c"})},
        {"Nul written",
         {"--type", "REG_MULTI_SZ", "--separator", "\\0", "--data-file", "-"},
         std::string("x\0y", 3),
         json::array({"x", "y"})},
        {"Not nuls",
         {"--type", "REG_MULTI_SZ", "--null", "--data-file", "escaped.txt"},
         "",
         json::array({"a\\0b\\0c"})},
        {"Nuls in data", {"--type", "REG_MULTI_SZ", "--null", "--data", "p\\0q"}, "", json::array({"p", "q"})},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"add", key, "--value", c.name};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Options repeat across cases, such as "-0" and "--null", so each run is a separate tool
        // call with its own standard input.
        const ToolRun run = run_tool(args, c.input);  // in the test's directory, where the files are
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    }
    // The names find lists, NUL-separated, as the strings of a list.
    fs::create_directories(dir / "found" / "with space");
    spit(dir / "found" / "with space" / "file", "");
    // find -print0 ends every name with a NUL, and sort -z keeps that form. The final NUL does not
    // produce an empty last string, as the expected array of three shows.
    const ToolRun found = shell("find found -print0 | sort -z | " + tool({"add", key, "--value", "Found", "--type",
                                                                          "REG_MULTI_SZ", "-0", "--data-file", "-"}));
    EXPECT_EQ(found.status, 0) << found.err;
    const json doc = query_json({key});
    for (const auto& c : cases)
        EXPECT_EQ(value_named(doc, c.name).at("data"), c.data) << c.name;
    EXPECT_EQ(value_named(doc, "Found").at("data"),
              json::array({"found", "found/with space", "found/with space/file"}));
}

// Runs each bad combination against an existing value and checks the exit status, the message, and
// that the store is unchanged.
TEST_F(ToolValues, BadDataFilesAndSeparatorsAreRefused)
{
    const std::string key = "HKCU\\Software\\Files";
    ok({"add", key, "--value", "Kept", "--data", "as it was"});
    spit(dir / "latin1.txt", "caf\xE9");
    spit(dir / "nul.txt", std::string("a\0b", 3));
    spit(dir / "three.bin", "abc");
    // Splitting on "\n" gives "a", "", "b"; the empty middle string is what is refused.
    spit(dir / "empty-string.txt", "a\n\nb");
    // The snapshot taken here is compared at the end. None of the refused runs may change the
    // store, even with --force.
    const std::string before = snapshot();
    struct Refusal {
        std::vector<std::string> options;
        int status;
        std::string message;
    };
    const Refusal refusals[] = {
        {{"--data-file", (dir / "latin1.txt").string()},
         1,
         "latin1.txt: not valid UTF-8 text (the byte \\xe9 at offset 3)"},
        {{"--data-file", (dir / "nul.txt").string()}, 1, "text data cannot hold a NUL character"},
        {{"--type", "REG_MULTI_SZ", "--data-file", (dir / "nul.txt").string()}, 1, "cannot hold a NUL character"},
        {{"--type", "REG_MULTI_SZ", "--separator", "\\n", "--data-file", (dir / "empty-string.txt").string()},
         1,
         "cannot hold an empty string"},
        {{"--type", "REG_DWORD", "--data-file", (dir / "three.bin").string()},
         1,
         "it holds 3 bytes, and a REG_DWORD from a file is its 4 bytes"},
        {{"--data-file", (dir / "absent.txt").string()}, 1, "cannot read " + (dir / "absent.txt").string()},
        {{"--data-file", dir.string()}, 1, "Is a directory"},
        {{"--data", "x", "--data-file", (dir / "three.bin").string()}, 2, "cannot be used together"},
        {{"--separator", ","}, 2, "--separator goes with --type REG_MULTI_SZ"},
        {{"--null", "--data-file", (dir / "nul.txt").string()}, 2, "--null goes with --type REG_MULTI_SZ"},
        {{"--type", "REG_MULTI_SZ", "-0", "--separator", ","}, 2, "--separator and --null cannot be used together"},
        {{"--type", "REG_MULTI_SZ", "--separator", "ab"}, 2, "--separator takes one character"},
        {{"--type", "REG_MULTI_SZ", "--separator", ""}, 2, "--separator takes one character"},
    };
    for (const auto& r : refusals) {
        // --force is there so the only reason for a refusal is the data or the options, not the
        // fact that "Kept" already exists.
        std::vector<std::string> args = {"add", key, "--value", "Kept", "--force"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, r.status) << r.message << ": " << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        // Each refusal must be reported on exactly one line of standard error.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // "<&-" closes standard input, so reading "-" fails rather than seeing an empty input.
    const ToolRun closed = shell(tool({"add", key, "--value", "Kept", "--force", "--data-file", "-"}) + " <&-");
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("cannot read standard input"), std::string::npos) << closed.err;
    EXPECT_EQ(snapshot(), before);
}

// The store holds at most 10^9 bytes in a value: data past that is refused
// once that much has been read, not after reading all of it. A pipe that
// brings more than that finds its reader gone (the writer never gets to say
// it wrote everything); a sparse file is refused by its size alone.
TEST_F(ToolValues, DataPastTheStoreLimitIsRefusedAtTheLimit)
{
    const std::string key = "HKCU\\Software\\Files";
    ok({"add", key, "--value", "Kept", "--data", "as it was"});
    const std::string before = snapshot();
    // 1.1e9 bytes, above the 1e9-byte limit the messages name.
    const std::string past_limit = "1100000000";
    const std::string add = tool({"add", key, "--value", "Kept", "--force", "--type", "REG_BINARY", "--data-file"});
    struct Source {
        std::string script;
        std::string shown;
    };
    const Source sources[] = {
        {"{ head -c " + past_limit + " /dev/zero && echo 'all written' >&2; } | " + add + " -", "standard input"},
        {"truncate -s " + past_limit + " sparse.bin && " + add + " sparse.bin", "sparse.bin"},
    };
    for (const auto& source : sources) {
        const ToolRun run = shell(source.script);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(source.shown + " is larger than 1000000000 bytes, the most a value holds in the "
                                              "registry store"),
                  std::string::npos)
            << run.err;
        // The absence of head's message shows the tool stopped reading at the limit rather than
        // after all 1.1e9 bytes.
        EXPECT_EQ(run.err.find("all written"), std::string::npos) << run.err;
    }
    // The refused runs used --force, and the store is still unchanged.
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
