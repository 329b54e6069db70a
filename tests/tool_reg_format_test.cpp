// Registry files as Windows reads and writes them, through the tool: whole
// roots, names that need escaping, code pages, and the exact bytes of an
// export. (How a file's bytes read and are written, part by part, is
// tests/tool_parts/.)

#include "posix/registry_store.h"
#include "registry.h"
#include "support/tool_run.h"

namespace {

using namespace keywright::tool_test;

const std::string header = "Windows Registry Editor Version 5.00\r\n";

// A backup of a whole root, values directly under it included, imports into
// a new store as it was: its export again is the same to the byte.
TEST_F(Tool, AWholeRootExportsAndImportsBack)
{
    ok({"add", "HKCU", "--value", "Directly Under The Root", "--data", "root value"});
    ok({"add", "HKCU", "--default", "--data", "root default"});
    ok({"add", "HKCU\\Software\\Backup Test\\Deep\\Deeper", "--value", "n", "--type", "REG_DWORD", "--data", "7"});
    ok({"add", "HKCU\\Software\\Backup Test", "--value", "bytes", "--type", "REG_BINARY", "--data", "00ff"});
    for (const char* encoding : {"utf-16", "utf-8", "regedit4"}) {
        SCOPED_TRACE(encoding);
        const fs::path backup = dir / "backup.reg", again = dir / "again.reg";
        ok({"export", "HKCU", backup.string(), "--encoding", encoding});
        remove_store();
        ok({"import", backup.string()});
        ok({"export", "HKCU", again.string(), "--encoding", encoding});
        EXPECT_EQ(slurp(again), slurp(backup));
    }
    const std::string text = snapshot("HKCU");
    EXPECT_EQ(text.rfind(header + "\r\n[HKEY_CURRENT_USER]\r\n@=\"root default\"\r\n"
                                  "\"Directly Under The Root\"=\"root value\"\r\n",
                         0),
              0u)
        << text;
}

TEST_F(Tool, ALineBreakInAKeyNameIsRefusedAndInAValueNameEscaped)
{
    // A value name holds line breaks as \n and \r, as Windows writes them.
    const std::string key = "HKCU\\Software\\Breaks";
    ok({"add", key, "--value", "two\nlines\r", "--data", "x"});
    const std::string exported = snapshot(key);
    EXPECT_NE(exported.find("\"two\\nlines\\r\"=\"x\"\r\n"), std::string::npos) << exported;
    ok({"delete", key, "--force"});
    ASSERT_EQ(import_bytes(exported).status, 0);
    EXPECT_EQ(snapshot(key), exported);

    // A key name cannot: nothing is written, wherever the file was to go.
    ok({"add", key + "\\a\nb", "--value", "v", "--data", "x"});
    spit(dir / "kept.reg", "kept");
    struct Destination {
        std::string file;
        std::function<std::string(const ToolRun&)> written;
    };
    const Destination destinations[] = {
        {"kept.reg", [&](const ToolRun&) { return slurp(dir / "kept.reg"); }},
        {"-", [](const ToolRun& run) { return run.out; }},
        {stdout_link, [](const ToolRun& run) { return run.out; }},
    };
    for (const auto& destination : destinations) {
        for (const char* encoding : {"utf-16", "regedit4"}) {
            const ToolRun run = run_tool({"export", key, destination.file, "--encoding", encoding});
            EXPECT_EQ(run.status, 1) << destination.file;
            EXPECT_NE(run.err.find("HKEY_CURRENT_USER\\Software\\Breaks\\a\\nb: a key name cannot hold a line break"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(destination.written(run), destination.file == "kept.reg" ? "kept" : "") << destination.file;
        }
    }
}

// Lines Windows accepts though it never writes them (each kind is in
// tests/tool_parts/reg_file_test.cpp): imported as Windows imports them, each
// with a warning on standard error naming its line.
TEST_F(Tool, LinesWindowsAcceptsAreImportedWithAWarning)
{
    const std::string file = header + "\"outside\"=\"x\"\r\n"
                                      "[HKCU\\Software\\Lenient] junk\r\n"
                                      "\"bytes\"=hex:01,02,\r\n"
                                      "\"last\"=hex:03,\\\r\n";
    spit(dir / "lenient.reg", file);
    const ToolRun run = run_tool({"import", (dir / "lenient.reg").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string path = (dir / "lenient.reg").string();
    std::string expected;
    for (const char* warning : {":2: warning: a value before any [key] line is ignored",
                                ":3: warning: the text after the key's closing ']' is ignored",
                                ":4: warning: a hex list ends with ',': the bytes before it are kept",
                                ":5: warning: the file ends after a hex line ending in '\\': the list ends there"})
        expected += "keywright: " + path + warning + " (as Windows reads it)\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Lenient"}), "HKEY_CURRENT_USER\\Software\\Lenient\n"
                                                        "    bytes    REG_BINARY    0102\n"
                                                        "    last    REG_BINARY    03\n\n");
}

// How REGEDIT4 text reads in each code page is tests/tool_parts/reg_file_test.cpp's;
// here, the code page as the user picks it, and an export's bytes.
TEST_F(Tool, Regedit4FilesAreInTheirCodePage)
{
    const ToolRun cyrillic = import_bytes(
        "REGEDIT4\r\n\r\n[HKCU\\Software\\Ansi]\r\n\"\xCF\xF0\xE8\"=\"\xEC\xE8\xF0\"\r\n", {"--codepage", "1251"});
    ASSERT_EQ(cyrillic.status, 0) << cyrillic.err;
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Ansi", "--value", "При"}),
              "HKEY_CURRENT_USER\\Software\\Ansi\n    При    REG_SZ    мир\n");
    ok({"delete", "HKCU\\Software\\Ansi", "--force"});
    EXPECT_EQ(import_bytes("REGEDIT4\r\n", {"--codepage", "12345"}).status, 2);

    // Written back in the code page, and read back the same.
    ok({"add", "HKCU\\Software\\Ansi", "--value", "Café", "--data", "naïve"});
    ok({"add", "HKCU\\Software\\Ansi", "--value", "Path", "--type", "REG_EXPAND_SZ", "--data", "%é%"});
    ok({"add", "HKCU\\Software\\Ansi", "--value", "C1\u0081", "--data", "\u008D\u008F\u0090\u009D"});
    const fs::path file = dir / "ansi.reg";
    ok({"export", "HKCU\\Software\\Ansi", file.string(), "--encoding", "regedit4"});
    EXPECT_EQ(slurp(file), "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ansi]\r\n\"C1\x81\"=\"\x8D\x8F\x90\x9D\"\r\n"
                           "\"Caf\xE9\"=\"na\xEFve\"\r\n\"Path\"=hex(2):25,e9,25,00\r\n\r\n");
    const std::string before = snapshot();
    remove_store();
    ok({"import", file.string()});
    EXPECT_EQ(snapshot(), before);

    // What the code page cannot hold is refused, naming it.
    ok({"add", "HKCU\\Software\\Ansi", "--value", "Snow", "--data", "☃"});
    spit(file, "kept");
    const ToolRun run = run_tool({"export", "HKCU\\Software\\Ansi", file.string(), "--encoding", "regedit4"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("HKEY_CURRENT_USER\\Software\\Ansi, value 'Snow': the text holds '☃', which code page 1252"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(slurp(file), "kept");
    EXPECT_EQ(run_tool({"export", "HKCU\\Software\\Ansi", "-", "--encoding", "regedit4", "--codepage", "65001"}).status,
              0);
}

// Text that is not what its encoding says is refused where it comes in, and
// what a program stored as bytes is named when it cannot go out.
TEST_F(Tool, TextThatIsNotValidUtf8IsRefusedAndNamed)
{
    const std::string bad = "caf\xE9";
    struct Argument {
        std::vector<std::string> args;
        const char* message;
    };
    const Argument arguments[] = {
        {{"add", "HKCU\\Software\\" + bad}, "the key 'HKCU\\Software\\caf\\xe9' is not valid UTF-8"},
        {{"add", "HKCU\\Software\\T", "--value", bad}, "the value name 'caf\\xe9' is not valid UTF-8"},
        {{"add", "HKCU\\Software\\T", "--value", "v", "--data", bad}, "the data 'caf\\xe9' is not valid UTF-8"},
    };
    for (const auto& argument : arguments) {
        const ToolRun run = run_tool(argument.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(argument.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(run_tool({"query", "HKCU\\Software\\T"}).status, 1) << "nothing was added";

    // Names and text stored by a program as bytes that are not UTF-8, each
    // case under a key of its own.
    ASSERT_EQ(keywright::registry::use_store(store.string()), ERROR_SUCCESS);
    struct Stored {
        std::string below;  // the key below the case's own
        std::string value;
        DWORD type;
        std::string data;
        const char* message;
    };
    const Stored stored[] = {
        {"\\" + bad, "v", REG_SZ, std::string("x", 2),
         "HKEY_CURRENT_USER\\Software\\Bytes0\\caf\\xe9: the key name is not valid UTF-8 text (it holds the byte "
         "\\xe9)"},
        {"", bad, REG_BINARY, "x",
         "HKEY_CURRENT_USER\\Software\\Bytes1, value 'caf\\xe9': the name is not valid UTF-8"},
        {"", "text", REG_SZ, bad + '\0',
         "HKEY_CURRENT_USER\\Software\\Bytes2, value 'text': the text is not valid UTF-8"},
        {"", "list", REG_MULTI_SZ, bad + std::string(2, '\0'),
         "HKEY_CURRENT_USER\\Software\\Bytes3, value 'list': the text is not valid UTF-8"},
    };
    for (std::size_t i = 0; i < std::size(stored); ++i) {
        const Stored& s = stored[i];
        const std::string own = "Software\\Bytes" + std::to_string(i);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (own + s.below).c_str(), &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, s.value.c_str(), 0, s.type, reinterpret_cast<const BYTE*>(s.data.data()),
                                 static_cast<DWORD>(s.data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        for (const char* encoding : {"utf-16", "utf-8", "regedit4"}) {
            const ToolRun run = run_tool({"export", "HKCU\\" + own, "-", "--encoding", encoding});
            EXPECT_EQ(run.status, 1) << encoding;
            EXPECT_EQ(run.out, "") << encoding;
            EXPECT_NE(run.err.find(s.message), std::string::npos) << encoding << ": " << run.err;
        }
    }
    keywright::registry::use_store(":memory:");
}

// tests/tool/reference_export.reg was exported by the Windows registry
// editor (see tests/tool/README.md): long names, names beyond ASCII, text
// data beyond ASCII. Imported and exported again, it comes out the same.
TEST_F(Tool, ExportIsByteForByteAsWindowsWritesIt)
{
    const std::string reference = slurp(fs::path(KEYWRIGHT_TEST_DATA) / "reference_export.reg");
    ASSERT_GT(reference.size(), 1000u);
    const ToolRun run = import_bytes(reference);
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path exported = dir / "exported.reg";
    ok({"export", "HKCU\\Software\\Keywright Reference", exported.string()});
    EXPECT_EQ(slurp(exported), reference);
}

// tests/tool/control_characters_export.reg is written by hand by the rule
// Windows writes text with control characters by: quoted, line breaks as \n
// and \r, a tab and other controls as they are. It imports to the exact text,
// and exports back to the same bytes.
TEST_F(Tool, TextWithControlCharactersExportsQuotedAndReadsBack)
{
    const std::string reference = slurp(fs::path(KEYWRIGHT_TEST_DATA) / "control_characters_export.reg");
    const ToolRun run = import_bytes(reference);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string key = "HKCU\\Software\\Keywright Controls";
    const std::pair<const char*, std::string> texts[] = {
        {"carriage return", "\"one\\r\\ntwo\\r\""},
        {"line feed", "\"a\\nb\\n\""},
        {"others", "\"bell\\u0007 escape\\u001b unit\\u001f delete\x7f form\\f\""},
        {"quoted \"tab\"\t", "\"C:\\\\dir\\t\\\"x\\\"\\t\""},
        {"tab", "\"\\tcolumn\\tcolumn\""},
    };
    for (const auto& [name, json] : texts)
        EXPECT_NE(ok({"query", key, "--value", name, "--format", "json"}).find("\"data\":" + json), std::string::npos)
            << name;
    const fs::path exported = dir / "exported.reg";
    ok({"export", key, exported.string(), "--encoding", "utf-8"});
    EXPECT_EQ(slurp(exported), reference);
}

// A terminal cannot show a UTF-16 file's NUL bytes: export refuses it there
// and says what to use. `script` gives the tool a pseudo-terminal as its
// standard output and error, and copies what reaches it to the test.
TEST_F(Tool, ExportToATerminalTakesUtf8NotUtf16)
{
    const std::string key = "HKCU\\Software\\Shown";
    ok({"add", key, "--value", "v", "--data", "x"});
    const auto on_terminal = [&](const std::vector<std::string>& args) {
        return shell("script -qec " + shell_quote(tool(args)) + " /dev/null");
    };
    for (const auto& args : {std::vector<std::string>{"export", key, "-"},
                             std::vector<std::string>{"export", key, "-", "--encoding", "utf-16"}}) {
        const ToolRun refused = on_terminal(args);
        EXPECT_EQ(refused.status, 2) << refused.out;
        EXPECT_NE(refused.out.find("standard output is a terminal, where UTF-16 shows as text with NUL bytes: add "
                                   "--encoding utf-8"),
                  std::string::npos)
            << refused.out;
        EXPECT_EQ(refused.out.find('\0'), std::string::npos);
    }
    const ToolRun shown = on_terminal({"export", key, "-", "--encoding", "utf-8"});
    EXPECT_EQ(shown.status, 0) << shown.out;
    // (The terminal turns each line break into CR LF, so the lines are looked for one by one.)
    for (const char* line : {"[HKEY_CURRENT_USER\\Software\\Shown]\r", "\"v\"=\"x\"\r"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << shown.out;
    // Anything but a terminal gets UTF-16 as before.
    EXPECT_EQ(run_tool({"export", key, "-"}).out.substr(0, 2), "\xFF\xFE");
}

}  // namespace
