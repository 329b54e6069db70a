// Commands on whole trees of keys: copy, compare and find, run as a person
// runs them, on a temporary store; and every command that walks a tree while
// another process deletes keys from it.

#include "keywright/key.h"
#include "support/child_process.h"
#include "support/tool_run.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using namespace keywright::tool_test;

// Fixture for the tree tests: make_source builds one shared source tree and tree_of gives a text
// form of a tree that does not depend on where the tree sits, so two trees in different places can
// be checked with a plain string comparison.
class ToolTrees : public Tool {
protected:
    // HKCU\Software\Src: values of every type, names beyond ASCII, a key
    // two levels down and an empty one.
    void make_source() const
    {
        const std::string src = "HKCU\\Software\\Src";
        // Each add goes through ok, which the tests use wherever a command has to succeed for the
        // test to mean anything.
        ok({"add", src, "--default", "--data", "the default"});
        ok({"add", src, "--value", "Text", "--data", "hello world"});
        ok({"add", src, "--value", "Count", "--type", "REG_DWORD", "--data", "42"});
        // In C++ this literal hands the tool a backslash followed by 0, not a NUL byte; the find
        // test below shows that 'two' is then matched as a string of its own within the list.
        ok({"add", src, "--value", "List", "--type", "REG_MULTI_SZ", "--data", "one\\0two"});
        ok({"add", src, "--value", "Bytes", "--type", "REG_BINARY", "--data", "00ff10"});
        // One add makes both Größe and Tief; the compare and find tests rely on Tief holding only
        // the value Straße and on Größe holding no values of its own.
        ok({"add", src + "\\Größe\\Tief", "--value", "Straße", "--data", "Grüße"});
        // A key with no values and no subkeys, so that deleting it from a copy gives the line
        // "only in first: key Empty".
        ok({"add", src + "\\Empty"});
    }

    // The tree below `key` as a registry file, with the key's own path taken
    // out, so that two trees in different places compare.
    std::string tree_of(const std::string& key, const std::string& full_path) const
    {
        // full_path must be spelled as the snapshot writes it, with the long root name such as
        // HKEY_CURRENT_USER; with HKCU nothing would be replaced.
        std::string text = snapshot(key);
        // For example "[HKEY_CURRENT_USER\Software\Src\Größe]" becomes "[KEY\Größe]". The next
        // search starts where "KEY" now stands, and "KEY" does not begin with the HKEY_ paths
        // passed here, so the loop moves on.
        for (auto at = text.find(full_path); at != std::string::npos; at = text.find(full_path, at))
            text.replace(at, full_path.size(), "KEY");
        return text;
    }
};

TEST_F(ToolTrees, CopyMakesTheSameTreeAtTheDestination)
{
    make_source();
    ok({"copy", "HKCU\\Software\\Src", "HKCU\\Software\\Copies\\Dest"});
    // Both trees are checked twice: as normalised text, and through the tool's own compare, where
    // status 0 means no difference was found.
    EXPECT_EQ(tree_of("HKCU\\Software\\Copies\\Dest", "HKEY_CURRENT_USER\\Software\\Copies\\Dest"),
              tree_of("HKCU\\Software\\Src", "HKEY_CURRENT_USER\\Software\\Src"));
    EXPECT_EQ(run_tool({"compare", "HKCU\\Software\\Src", "HKCU\\Software\\Copies\\Dest", "--recursive"}).status, 0);

    // Across roots, and through HKEY_CLASSES_ROOT into the tree it names.
    ok({"copy", "HKCU\\Software\\Src", "HKCR\\Src Copy"});
    // A key written through HKCR lands under HKLM\SOFTWARE\Classes, so the copy is read back from
    // there.
    EXPECT_EQ(tree_of("HKLM\\SOFTWARE\\Classes\\Src Copy", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Src Copy"),
              tree_of("HKCU\\Software\\Src", "HKEY_CURRENT_USER\\Software\\Src"));
}

TEST_F(ToolTrees, CopyOverAnExistingKeyOnlyWithForceAndThenMerges)
{
    make_source();
    ok({"add", "HKCU\\Software\\Dest", "--value", "Text", "--data", "old text"});
    ok({"add", "HKCU\\Software\\Dest", "--value", "Own", "--data", "kept"});
    // GRÖSSE and größe are made as two separate keys. The source's Größe matches only größe,
    // because ß is not folded to SS, so the merged Tief must appear under the größe spelling.
    ok({"add", "HKCU\\Software\\Dest\\GRÖSSE", "--value", "x", "--data", "kept too"});
    ok({"add", "HKCU\\Software\\Dest\\größe", "--value", "Mine", "--data", "kept as well"});
    const std::string before = snapshot();

    // The destination is spelled DEST while the store holds Dest. The refusal still finds it, and
    // the message repeats the spelling given, with the root written out in full.
    const ToolRun refused = run_tool({"copy", "HKCU\\Software\\Src", "HKCU\\Software\\DEST"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "keywright: HKEY_CURRENT_USER\\Software\\DEST already exists; use --force to copy into it\n");
    EXPECT_EQ(snapshot(), before);

    // With --force the copy merges. Source values overwrite values of the same name, as Text does,
    // while values and keys that exist only in the destination stay.
    ok({"copy", "HKCU\\Software\\Src", "HKCU\\Software\\Dest", "--force"});
    const std::string dest = ok({"query", "HKCU\\Software\\Dest", "--recursive"});
    for (const char* expected : {"    Text    REG_SZ    hello world\n", "    Own    REG_SZ    kept\n",
                                 "    x    REG_SZ    kept too\n", "    Mine    REG_SZ    kept as well\n",
                                 "    Straße    REG_SZ    Grüße\n", "HKEY_CURRENT_USER\\Software\\Dest\\größe\\Tief\n"})
        EXPECT_NE(dest.find(expected), std::string::npos) << expected << " in\n" << dest;
    EXPECT_EQ(dest.find("old text"), std::string::npos);
}

TEST_F(ToolTrees, CopyRefusesOverlapsAndBadArguments)
{
    make_source();
    ok({"add", "HKLM\\SOFTWARE\\Classes\\Thing\\Below"});
    ok({"add", "HKLM\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Setting"});
    // Both roots are captured because some refusals name HKLM through the HKCR and HKCC aliases.
    const std::string before = snapshot("HKCU") + snapshot("HKLM");
    struct Refusal {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 marks a refusal of well-formed arguments and status 2 a usage error. The overlap
    // rows use a lower-case root, doubled and trailing backslashes, different letter case, and the
    // HKCR and HKCC aliases, which resolve to the HKLM paths written beside them.
    const Refusal refusals[] = {
        {{"copy", "HKCU\\Software\\Src", "HKCU\\Software\\Src\\Inner"}, 1, "into its own subtree"},
        {{"copy", "HKCU\\Software\\Src", "hkey_current_user\\SOFTWARE\\src\\\\Inner\\"}, 1, "into its own subtree"},
        {{"copy", "HKCU\\Software\\Src", "HKCU\\Software\\Src\\Größe\\TIEF\\x", "--force"}, 1, "into its own subtree"},
        {{"copy", "HKCR\\Thing", "HKLM\\SOFTWARE\\Classes\\thing\\Below\\Deeper"}, 1, "into its own subtree"},
        {{"copy", "HKLM\\SOFTWARE\\Classes\\Thing", "HKCR\\THING"}, 1, "they are the same key"},
        {{"copy", "HKCC\\Setting", "HKLM\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Setting\\New"},
         1,
         "into its own subtree"},
        {{"copy", "HKCU\\Software\\Src\\Größe", "HKCU\\Software\\Src", "--force"}, 1, "a key above it"},
        {{"copy", "HKCU\\Software\\Src", "HKCU", "--force"}, 1, "a key above it"},
        {{"copy", "HKCU\\Software\\Absent", "HKCU\\Software\\New"}, 1, "no such key"},
        {{"copy", "HKCU\\Software\\Src", "HKCU\\Software\\" + std::string(300, 'k')},
         1,
         "a key name may be at most 255 characters long, and 'kkk"},
        {{"copy", "HKCU\\Software\\Src"}, 2, "copy takes a source key and a destination key"},
        {{"copy", "HKCU\\Software\\Src", "HKXY\\Dest"}, 2, "does not begin with a root key"},
        {{"copy", "HKCU\\Software\\Src", "HKCU\\Software\\Dest", "--merge"}, 2, "unknown option --merge"},
    };
    for (const auto& r : refusals) {
        const ToolRun run = run_tool(r.args);
        EXPECT_EQ(run.status, r.status) << r.args[2] << ": " << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        // Whatever the reason, a refusal is reported on exactly one line of standard error.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Not one of the refusals may have written anything to either root.
    EXPECT_EQ(snapshot("HKCU") + snapshot("HKLM"), before);
}

// A copy is one transaction: a copy killed part way leaves no part of itself.
TEST_F(ToolTrees, ACopyKilledPartWayLeavesNothing)
{
    // 3000 keys, each holding a 200-character value, make a copy that takes long enough for a kill
    // to land part way through it.
    std::string file = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int key = 0; key < 3000; ++key)
        file += "[HKEY_CURRENT_USER\\Software\\Big\\K" + std::to_string(key) + "]\r\n\"v\"=\"" + std::string(200, 'd') +
                "\"\r\n\r\n";
    spit(dir / "big.reg", file);
    ok({"import", (dir / "big.reg").string()});
    for (const int delay_ms : {20, 80, 200}) {
        // The copy runs in the background. sleep takes seconds, so 20 ms is passed as
        // std::to_string(0.02), which is "0.020000". kill -9 then ends the background process $!
        // without giving it any chance to clean up, and wait reaps it.
        const ToolRun run = shell(tool({"copy", "HKCU\\Software\\Big", "HKCU\\Software\\Copy"}) + " & sleep " +
                                  std::to_string(delay_ms / 1000.0) + "; kill -9 $! 2>/dev/null; wait");
        const ToolRun keys = run_tool({"query", "HKCU\\Software\\Copy"});
        // A kill that lands before the copy commits must leave no Copy key at all, not a partial
        // one.
        if (keys.status != 0) {
            EXPECT_NE(keys.err.find("no such key"), std::string::npos) << keys.err;
            continue;
        }
        // The copy finished before it was killed: then all of it is there.
        EXPECT_EQ(std::count(keys.out.begin(), keys.out.end(), '\n'), 3000 + 2) << "after " << delay_ms << " ms";
        // Copy is removed so that the next delay again starts from an absent destination.
        ok({"delete", "HKCU\\Software\\Copy", "--force"});
    }
    // After three hard kills the store's own consistency check must still pass.
    EXPECT_EQ(run_tool({"store", "check"}).status, 0);
}

TEST_F(ToolTrees, CompareListsEachDifferenceAndAnswersLikeDiff)
{
    make_source();
    ok({"copy", "HKCU\\Software\\Src", "HKCU\\Software\\Other"});
    EXPECT_EQ(run_tool({"compare", "HKCU\\Software\\Src", "HKCU\\Software\\Other", "--recursive"}).out, "");
    ok({"delete", "HKCU\\Software\\Other", "--value", "Text"});
    // Without --type the value becomes REG_SZ, as the expected output shows; that is why Count is
    // reported as differing in type rather than in data.
    ok({"add", "HKCU\\Software\\Other", "--value", "Count", "--data", "42", "--force"});
    ok({"add", "HKCU\\Software\\Other", "--value", "Extra", "--data", "x"});
    ok({"add", "HKCU\\Software\\Other", "--default", "--data", "another default", "--force"});
    // GRÖSSE does not match Größe, so it is a new key that exists only in the second tree.
    ok({"add", "HKCU\\Software\\Other\\GRÖSSE"});
    // GRÖßE\TIEF folds to the existing Größe\Tief, so STRASSE is added next to Straße. STRASSE
    // stays a separate name, while on the next line straße matches Straße and replaces its data.
    ok({"add", "HKCU\\Software\\Other\\GRÖßE\\TIEF", "--value", "STRASSE", "--data", "new"});
    ok({"add", "HKCU\\Software\\Other\\GRÖßE\\TIEF", "--value", "straße", "--data", "changed", "--force"});
    ok({"delete", "HKCU\\Software\\Other\\Empty", "--force"});
    // Upper\TIEF holds only STRASSE, with the same data as Src's Straße, to show that a compare
    // treats SS and ß as different names even when the data agrees.
    ok({"add", "HKCU\\Software\\Upper\\TIEF", "--value", "STRASSE", "--data", "Grüße"});

    struct Comparison {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // A value that differs is followed by each side's data.
    const std::string values_differ = "differs in data: default value\n"
                                      "    first:  the default\n"
                                      "    second: another default\n"
                                      "differs in type: value 'Count' (REG_DWORD in first, REG_SZ in second)\n"
                                      "    first:  0x2a\n"
                                      "    second: 42\n"
                                      "only in second: value 'Extra'\n"
                                      "only in first: value 'Text'\n";
    const Comparison comparisons[] = {
        {{"HKCU\\Software\\Src", "HKCU\\Software\\Other"},
         1,
         values_differ + "only in first: key Empty\nonly in second: key GRÖSSE\n"},
        {{"HKCU\\Software\\Src", "HKCU\\Software\\Other", "--recursive"},
         1,
         values_differ + "only in first: key Empty\nonly in second: key GRÖSSE\n"
                         "only in second: value 'STRASSE' in Größe\\Tief\n"
                         "differs in data: value 'Straße' in Größe\\Tief\n"
                         "    first:  Grüße\n"
                         "    second: changed\n"},
        {{"HKCU\\Software\\Src\\Größe", "HKCU\\Software\\Other\\größe"}, 0, ""},
        {{"HKCU\\Software\\Src\\Größe", "HKCU\\Software\\Other\\größe", "--recursive"},
         1,
         "only in second: value 'STRASSE' in Tief\ndiffers in data: value 'Straße' in Tief\n"
         "    first:  Grüße\n    second: changed\n"},
        {{"HKCU\\Software\\Src\\Größe", "HKCU\\Software\\Upper", "--recursive"},
         1,
         "only in second: value 'STRASSE' in Tief\nonly in first: value 'Straße' in Tief\n"},  // paths as KEY1 spells
                                                                                               // them
        {{"HKLM\\SOFTWARE\\Classes", "HKCR", "--recursive"}, 0, ""},
        {{"HKCU\\Software\\Src", "HKCU\\Software\\Absent"}, 2, ""},
        {{"HKCU\\Software\\Src"}, 2, ""},
        {{"HKCU\\Software\\Src", "HKCU\\Software\\Other", "--bogus"}, 2, ""},
    };
    for (const auto& c : comparisons) {
        std::vector<std::string> args = {"compare"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args.back() << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(run.err.empty(), c.status != 2) << run.err;
    }
}

TEST_F(ToolTrees, FindSearchesNamesAndTextAsTheRegistryComparesNames)
{
    make_source();
    ok({"add", "HKCU\\Software\\Src\\Notes", "--value", "line\nbreak", "--data", "about GRÜSSE and more"});
    ok({"add", "HKCU\\Software\\Src\\Notes", "--value", "Tabs", "--type", "REG_EXPAND_SZ", "--data", "%TEMP%"});
    ok({"add", "HKCU\\Software\\Src\\Notes", "--value", "Echo", "--data", "echo,\techo"});
    const std::string src = "HKEY_CURRENT_USER\\Software\\Src";
    struct Search {
        // Each output line is tab-separated: the kind of hit, the full key path and, for values,
        // the name and then the data. A newline in a name is printed as \n and a tab in data as
        // \t.
        std::vector<std::string> args;  // after "find KEY"
        int status;
        std::string out;
    };
    const Search searches[] = {
        {{"größe"}, 0, "key\t" + src + "\\Größe\n"},
        {{"GRÜSSE"}, 0, "data\t" + src + "\\Notes\tline\\nbreak\tabout GRÜSSE and more\n"},  // ß is not SS
        {{"grüße"}, 0, "data\t" + src + "\\Größe\\Tief\tStraße\tGrüße\n"},
        {{"grüsse", "--match-case"}, 1, ""},
        {{"GRÜSSE", "--match-case"}, 0, "data\t" + src + "\\Notes\tline\\nbreak\tabout GRÜSSE and more\n"},
        {{"tief", "--keys"}, 0, "key\t" + src + "\\Größe\\Tief\n"},
        {{"tief", "--values", "--data"}, 1, ""},
        {{"two", "--data"}, 0, "data\t" + src + "\tList\ttwo\n"},  // the string of the list that matched
        {{"TWO", "--data", "--exact"}, 0, "data\t" + src + "\tList\ttwo\n"},
        {{"tw", "--data", "--exact"}, 1, ""},
        {{"the default", "--data"}, 0, "data\t" + src + "\t(Default)\tthe default\n"},
        {{"ff", "--data"}, 1, ""},  // binary data is not text
        {{"%temp%", "--data"}, 0, "data\t" + src + "\\Notes\tTabs\t%TEMP%\n"},
        {{"e", "--keys", "--exact"}, 1, ""},
        {{"empty", "--keys", "--exact"}, 0, "key\t" + src + "\\Empty\n"},
        {{"src", "--keys"}, 1, ""},  // KEY's own name is where the search starts, not a hit
        {{"text"}, 0, "value\t" + src + "\tText\n"},
        {{"e", "--values", "--exact"}, 1, ""},
        {{"straße", "--values", "--data"}, 0, "value\t" + src + "\\Größe\\Tief\tStraße\n"},
        // A name and its text both matching: a line for each, saying which.
        {{"ECHO"}, 0, "value\t" + src + "\\Notes\tEcho\ndata\t" + src + "\\Notes\tEcho\techo,\\techo\n"},
        {{"nothing like it"}, 1, ""},
    };
    for (const auto& s : searches) {
        std::vector<std::string> args = {"find", "HKCU\\Software\\Src"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, s.status) << s.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, s.out) << s.args[0];
        // Standard error stays empty even when nothing is found and the status is 1.
        EXPECT_EQ(run.err, "");
    }
    struct Trouble {
        std::vector<std::string> args;
        std::string message;
    };
    // find reports a missing key with status 2, whereas copy refuses a missing source with status
    // 1.
    const Trouble troubles[] = {
        {{"find", "HKCU\\Software\\Absent", "x"}, "no such key"},
        {{"find", "HKCU\\Software\\Src"}, "find takes a key and a pattern"},
        {{"find", "HKCU\\Software\\Src", "x", "--regex"}, "unknown option --regex"},
    };
    for (const auto& t : troubles) {
        const ToolRun run = run_tool(t.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(t.message), std::string::npos) << run.err;
    }
}

// K000 to K399: names that sort as their numbers do.
std::string key_name(int number)
{
    // "K", three digits and the terminating NUL take 5 of the 8 bytes, for numbers below 1000; 7
    // becomes "K007". The zero padding makes string order the same as number order.
    char name[8];
    std::snprintf(name, sizeof name, "K%03d", number);
    return name;
}

// A child process that deletes the keys K200 to K299 of HKCU\Software\Churn
// (each with a subkey) and makes them again, over and over, until `stop`
// exists; it exits 0 when it went round at least once.
pid_t start_churn(const std::string& store, const fs::path& stop)
{
    return keywright::testing::spawn_on_store(store, [stop] {
        // One error_code is shared by every call, so the `!ec` check at the end reflects only the
        // last call made.
        std::error_code ec;
        const keywright::key churn = keywright::open(HKEY_CURRENT_USER, "Software\\Churn", KEY_READ, ec);
        // The deadline ends the child even if the stop file is never written, for instance when
        // the test stops at a failed ASSERT.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int rounds = 0;
        for (; !fs::exists(stop) && std::chrono::steady_clock::now() < deadline; ++rounds) {
            // Every key is deleted before any is made again, so for a while all of K200 to K299
            // are missing. K000 to K199 and K300 to K399 are never touched.
            for (int i = 200; i < 300; ++i)
                churn.delete_tree(key_name(i), ec);
            for (int i = 200; i < 300; ++i) {
                const keywright::key made = churn.create(key_name(i), ec);
                made.set_string("v", "x", ec);
                // Each key is rebuilt with the same values and Sub subkey that the import gave it.
                made.create("Sub", ec).set_string("w", "y", ec);
            }
        }
        return !ec && rounds > 0;
    });
}

// A key below the one a command names that is deleted while the command
// walks the tree is passed over: it is not there any more. Keys that sort
// before the deleted ones are never moved in a listing, so each walk must
// show every one of them.
TEST_F(ToolTrees, EveryWalkPassesOverKeysDeletedMeanwhile)
{
    std::string file = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int i = 0; i < 400; ++i) {
        const std::string key = "[HKEY_CURRENT_USER\\Software\\Churn\\" + key_name(i);
        // Each key gets a value v=x and a subkey Sub with w=y, which is the same layout the churn
        // child rebuilds.
        file += key + "]\r\n\"v\"=\"x\"\r\n\r\n" + key + "\\Sub]\r\n\"w\"=\"y\"\r\n\r\n";
    }
    ASSERT_EQ(import_bytes(file).status, 0);
    // Still is copied before the churn starts, so it keeps the full tree as a fixed side for the
    // compare walks.
    ok({"copy", "HKCU\\Software\\Churn", "HKCU\\Software\\Still"});
    const fs::path stop = dir / "stop";
    const pid_t churn = start_churn(store.string(), stop);
    ASSERT_GT(churn, 0);

    const std::string churn_key = "HKCU\\Software\\Churn";
    struct Walk {
        std::vector<std::string> args;
        bool shows_keys;  // every key below K200 appears in standard output
    };
    // shows_keys is false where standard output does not list the tree: an export to a file, a
    // compare, and a copy.
    const Walk walks[] = {
        {{"export", churn_key, "-", "--encoding", "utf-8"}, true},
        {{"export", churn_key, (dir / "churn.reg").string()}, false},
        {{"query", churn_key, "--recursive"}, true},
        {{"query", churn_key, "--recursive", "--format", "json"}, true},
        {{"find", churn_key, "y", "--data"}, true},
        {{"compare", churn_key, "HKCU\\Software\\Still", "--recursive"}, false},
        {{"compare", "HKCU\\Software\\Still", churn_key, "--recursive"}, false},
        {{"copy", churn_key, "HKCU\\Software\\Copied", "--force"}, false},
    };
    // The walks are run three times to raise the chance that one overlaps a delete round.
    for (int round = 0; round < 3; ++round) {
        for (const auto& walk : walks) {
            const ToolRun run = run_tool(walk.args);
            const std::string command = walk.args[0] + " " + walk.args.back();
            // compare may answer 1, because while keys are missing Churn differs from Still; any
            // other command must succeed outright.
            EXPECT_EQ(run.status == 0 || (walk.args[0] == "compare" && run.status == 1), true)
                << command << ": " << run.status << " " << run.err;
            // A key that vanishes mid-walk must be skipped silently, with no message on standard
            // error.
            EXPECT_EQ(run.err, "") << command;
            if (walk.args.back() == "json") {
                // JSON output must still parse when keys disappear in the middle of writing it.
                EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out.substr(0, 1000);
            }
            if (!walk.shows_keys)
                continue;
            // Only K000 to K199 are checked. They sort before the churned keys, so deletions never
            // shift them in a listing.
            for (int i = 0; i < 200; ++i) {
                std::string path = "Churn\\" + key_name(i) + "\\Sub";
                if (walk.args.back() == "json")
                    path = "Churn\\\\" + key_name(i) + "\\\\Sub";
                EXPECT_NE(run.out.find(path), std::string::npos) << command << ": " << path;
            }
        }
    }
    // The stop file ends the child's loop; wait_for then allows it up to 60 seconds and expects
    // exit status 0, meaning it went round at least once.
    spit(stop, "");
    EXPECT_EQ(keywright::testing::wait_for(churn, std::chrono::seconds(60)), 0);
    EXPECT_EQ(run_tool({"store", "check"}).status, 0);
}

}  // namespace
