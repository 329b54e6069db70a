// The store the keywright tool works on: choosing it with --store, looking
// after it with the store command, and every command while another process
// keeps writing to the same store.

#include "support/child_process.h"
#include "support/tool_run.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <thread>

namespace {

using namespace keywright::tool_test;

// Builds on Tool's directory, store path and run helpers with three more: SQL run straight on a
// store file, store info parsed into a map, and a list of dot-files that a backup may have left
// behind.
class ToolStore : public Tool {
protected:
    // Runs SQL on a store file directly, as any SQLite program could.
    static void damage(const fs::path& file, const std::string& sql)
    {
        sqlite3* db = nullptr;
        // ASSERT_EQ in a void helper returns only from damage, not from the calling test, so a
        // store that will not open is reported and the test carries on.
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        // SQLite sets message only when the statement fails. The ternary keeps a null pointer out
        // of the failure stream.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        // sqlite3_free accepts a null pointer, so this runs whether or not an error message was
        // made.
        sqlite3_free(message);
        // The connection is closed before the helper returns, so a tool run after it finds no
        // second connection on the file.
        sqlite3_close(db);
    }

    // store info's lines, NAME: VALUE, as a map.
    std::map<std::string, std::string> info(const std::vector<std::string>& before_command = {}) const
    {
        // Options such as --store must come before the command, because the tool refuses --store
        // after it. That is why they are put in front of "store info" here.
        std::vector<std::string> args = before_command;
        args.insert(args.end(), {"store", "info"});
        std::istringstream lines(ok(args));
        std::map<std::string, std::string> fields;
        // Each line is split at its first colon, and leading spaces are dropped from the rest. For
        // example, "layout:    5" gives fields["layout"] = "5". A value with spaces inside, such
        // as the size, keeps them.
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(':');
            const auto value = line.find_first_not_of(' ', colon + 1);
            fields[line.substr(0, colon)] = line.substr(value);
        }
        return fields;
    }

    // Files in the test's directory whose names start with a dot: what a
    // backup may have left behind.
    std::vector<std::string> hidden_files() const
    {
        std::vector<std::string> found;
        // The walk is recursive, so dot-files in subdirectories that cases make, such as locked or
        // folder, are found too.
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            // Only the leading dot is looked at. A backup's hidden copy and its journal match the
            // pattern ".copy.db.*-journal" that the interrupted-backup test waits for.
            if (entry.path().filename().string().front() == '.')
                found.push_back(entry.path().string());
        }
        return found;
    }
};

// --store must win over KEYWRIGHT_REGISTRY, both when the variable is set and when it is unset.
TEST_F(ToolStore, TheStoreOptionChoosesTheFileOverTheEnvironment)
{
    const fs::path other = dir / "other store.db";
    ok({"--store", other.string(), "add", "HKCU\\Software\\Elsewhere", "--value", "v", "--data", "there"});
    // Without --store, the run uses the environment's store, where the key was never added, so
    // query fails with status 1.
    EXPECT_EQ(run_tool({"query", "HKCU\\Software\\Elsewhere"}).status, 1) << "not in KEYWRIGHT_REGISTRY's store";
    // The --store=FILE spelling must reach the same file as the two-argument form.
    EXPECT_EQ(ok({"--store=" + other.string(), "query", "HKCU\\Software\\Elsewhere", "--value", "v"}),
              "HKEY_CURRENT_USER\\Software\\Elsewhere\n    v    REG_SZ    there\n");
    // --help names the store in effect, so a user can see which file the option chose.
    EXPECT_NE(ok({"--store", other.string(), "--help"}).find("The store is " + other.string()), std::string::npos);
    // The third argument is a command put in front of the tool. "env -u" removes the variable,
    // which shows that --store alone is enough.
    const ToolRun without_environment =
        run_tool({"--store", other.string(), "query", "HKCU\\Software\\Elsewhere"}, "", "env -u KEYWRIGHT_REGISTRY");
    EXPECT_EQ(without_environment.status, 0) << without_environment.err;

    // Each refusal gives the arguments, the exit status and a piece of the message. Usage errors
    // exit 2. A store in a directory that does not exist exits 1 and names that directory.
    const Refusal refusals[] = {
        {{"--store"}, 2, "--store needs a value"},
        {{"--store", "", "query", "HKCU"}, 2, "--store needs the path of a store file"},
        {{"query", "HKCU", "--store", other.string()}, 2, "--store goes before the command"},
        {{"--store", (dir / "missing" / "r.db").string(), "query", "HKCU"}, 1, (dir / "missing").string()},
    };
    for (const auto& r : refusals)
        expect_refused(r);
}

// A command that only reads does not make the store that --store or
// KEYWRIGHT_REGISTRY names when there is none: it would read an empty one and
// answer from that. A command that writes makes it, and any command makes the
// user's own store on first use.
TEST_F(ToolStore, OnlyCommandsThatWriteMakeANamedStore)
{
    // missing.db is removed after each case, so every case starts with no store there.
    const fs::path missing = dir / "missing.db";
    // A file holding one key is enough to make import a command that writes.
    spit(dir / "one.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software\\One]\r\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        bool makes_store;
    };
    // A read of an absent store exits 1, or 2 for find and compare, and makes nothing. Delete of
    // an absent key exits 1 but still makes the store, because it is a writer.
    const Case cases[] = {
        {{"query", "HKCU"}, 1, false},
        {{"query", "HKCU", "--recursive", "--format", "json"}, 1, false},
        {{"export", "HKCU", "-"}, 1, false},
        {{"find", "HKCU", "x"}, 2, false},
        {{"compare", "HKCU", "HKU"}, 2, false},
        {{"add", "HKCU\\Software\\New"}, 0, true},
        {{"import", "one.reg"}, 0, true},
        {{"copy", "HKCU\\Software", "HKU\\Software Copy"}, 0, true},
        {{"delete", "HKCU\\Software\\Absent", "--force"}, 1, true},
    };
    for (const auto& c : cases) {
        // Each case runs twice: once with the store named by --store and the variable unset, and
        // once with it named only by KEYWRIGHT_REGISTRY.
        for (const bool by_option : {true, false}) {
            std::vector<std::string> args = c.args;
            std::string environment = "env KEYWRIGHT_REGISTRY=" + shell_quote(missing.string());
            if (by_option) {
                args.insert(args.begin(), {"--store", missing.string()});
                // XDG_DATA_HOME is pointed at dir/xdg so that a fall-back to the user's own store
                // would show up there. The check below requires that it never does.
                environment = "env -u KEYWRIGHT_REGISTRY XDG_DATA_HOME=" + shell_quote((dir / "xdg").string());
            }
            const ToolRun run = run_tool(args, "", environment);
            const std::string what = c.args[0] + (by_option ? " --store" : " KEYWRIGHT_REGISTRY");
            EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
            EXPECT_EQ(fs::exists(missing), c.makes_store) << what;
            // A refused read must print exactly one line that names the missing path.
            if (!c.makes_store) {
                EXPECT_EQ(run.err, "keywright: there is no registry store at " + missing.string() + "\n") << what;
            }
            EXPECT_FALSE(fs::exists(dir / "xdg")) << what;
            // Both the fixture's store and missing.db are removed, so the next pass cannot find a
            // store left by this one.
            remove_store();
            fs::remove(missing);
        }
    }
    // The user's own store, and a private one in memory, are made by reading too.
    const ToolRun own = run_tool({"query", "HKCU"}, "",
                                 "env -u KEYWRIGHT_REGISTRY XDG_DATA_HOME=" + shell_quote((dir / "xdg").string()));
    EXPECT_EQ(own.status, 0) << own.err;
    // With neither --store nor KEYWRIGHT_REGISTRY set, the user's store lands under XDG_DATA_HOME
    // as keywright/registry.db.
    EXPECT_TRUE(fs::exists(dir / "xdg" / "keywright" / "registry.db"));
    // ":memory:" names a private store held in memory, so a read finds one and succeeds.
    const ToolRun in_memory = run_tool({"query", "HKCU"}, "", "env KEYWRIGHT_REGISTRY=:memory:");
    EXPECT_EQ(in_memory.status, 0) << in_memory.err;
}

// A file that is there but holds no store (emptied by a shell's redirection,
// or a database without tables) is refused by every command, which writes
// nothing into it; a command that only reads never makes a store at all.
TEST_F(ToolStore, NoCommandMakesAStoreInAFileThatIsThere)
{
    // There are two kinds of file that hold no store: a zero-byte file, and a SQLite database
    // whose only content is a header.
    const fs::path empty = dir / "empty.db", tableless = dir / "tableless.db";
    spit(dir / "one.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software\\One]\r\n");
    const std::vector<std::string> commands[] = {
        {"query", "HKCU"},
        {"export", "HKCU", "-"},
        {"find", "HKCU", "x"},
        {"compare", "HKCU", "HKU"},
        {"store", "info"},
        {"store", "check"},
        {"store", "backup", (dir / "copy.db").string()},
        {"add", "HKCU\\Software\\New"},
        {"import", "one.reg"},
        {"copy", "HKCU\\Software", "HKU\\Software Copy"},
        {"delete", "HKCU\\Software\\Absent", "--force"},
    };
    // Made once: as nothing may change them, each command finds them as the
    // ones before left them.
    spit(empty, "");
    // tableless starts empty like the other file. Setting user_version below is what turns it into
    // a database.
    spit(tableless, "");
    damage(tableless, "PRAGMA user_version = 7");
    // before is taken once per file. Every command, writers included, must leave those bytes,
    // create no -wal file and produce no backup copy.
    for (const fs::path& file : {empty, tableless}) {
        const std::string before = slurp(file);
        for (const auto& command : commands) {
            // --store goes first, as the tool requires, and the command's own words follow it.
            std::vector<std::string> args = {"--store", file.string()};
            args.insert(args.end(), command.begin(), command.end());
            const ToolRun run = run_tool(args);
            const std::string what = file.filename().string() + ": " + command[0];
            EXPECT_NE(run.status, 0) << what;
            EXPECT_NE(run.err.find("not a Keywright registry store"), std::string::npos) << what << ": " << run.err;
            EXPECT_EQ(slurp(file), before) << what;
            // A -wal file beside it would mean the tool opened the file in write-ahead mode and so
            // changed it.
            EXPECT_FALSE(fs::exists(file.string() + "-wal")) << what;
            EXPECT_FALSE(fs::exists(dir / "copy.db")) << what;
        }
    }

    // Writers making a new store at once: one makes it, the others find it
    // made, however close together they come.
    const fs::path shared = dir / "shared.db";
    // Eight adds to one new store are started in the background together. Each one that exits
    // non-zero writes "failed" to standard error.
    std::string together;
    for (int i = 0; i < 8; ++i)
        together += "(" + tool({"--store", shared.string(), "add", "HKCU\\Software\\W" + std::to_string(i)}) +
                    " || echo failed >&2) & ";
    // The final "wait" holds the shell until every add has ended. An empty standard error then
    // means none of them failed or complained.
    const ToolRun racing = shell(together + "wait");
    EXPECT_EQ(racing.err, "");
    // Each writer's own key must be present, so no add's work was lost to another one making the
    // store.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(run_tool({"--store", shared.string(), "query", "HKCU\\Software\\W" + std::to_string(i)}).status, 0);
    }

    // An export redirected into the store's own file: the shell empties the
    // file first, and the export finds no store in it rather than an empty one.
    ok({"add", "HKCU\\Software\\Kept", "--value", "v", "--data", "x"});
    // The shell truncates the store file before the tool starts, so the export opens a zero-byte
    // file.
    const ToolRun onto_itself = shell(tool({"export", "HKCU\\Software", "-"}) + " > " + shell_quote(store.string()));
    EXPECT_EQ(onto_itself.status, 1);
    EXPECT_NE(onto_itself.err.find("not a Keywright registry store"), std::string::npos) << onto_itself.err;
    // The file stays at zero bytes: the export neither turned it into a new store nor wrote into
    // it.
    EXPECT_EQ(fs::file_size(store), 0u);

    // A file that keeps changing but is no database is not waited for as a
    // store being made: it is refused at once, not after it falls quiet.
    const fs::path growing = dir / "growing.txt";
    // A background loop appends a line every 0.1 s for about 5 s. The tool starts 0.2 s in, under
    // a 4 s timeout. "echo $?" prints its status, and the writer is killed afterwards.
    const ToolRun refused =
        shell("(for i in $(seq 50); do echo line >> " + shell_quote(growing.string()) +
              "; sleep 0.1; done) & writer=$!; sleep 0.2; timeout 4 env " +
              tool({"--store", growing.string(), "add", "HKCU\\Software\\X"}) + "; echo $?; kill $writer; wait");
    // "1" means the tool refused the file itself. Running into the timeout would have given 124
    // instead.
    EXPECT_NE(refused.out.find("1\n"), std::string::npos) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("not a database"), std::string::npos) << refused.err;
}

TEST_F(ToolStore, InfoCheckAndCompact)
{
    // The key makes sure the store exists, so the first info has counts to compare against.
    ok({"add", "HKCU\\Software\\Counted"});
    const auto first = info();
    EXPECT_EQ(first.at("path"), store.string());
    EXPECT_EQ(first.at("layout"), "5");
    EXPECT_EQ(first.at("read-only"), "no");
    // Two new keys, A and B, each get one value. The first value is a 100000-byte string that the
    // size check below relies on.
    ok({"add", "HKCU\\Software\\Counted\\A\\B", "--value", "x", "--data", std::string(100000, 'x')});
    // --data-file - takes the binary data from standard input.
    ok({"add", "HKCU\\Software\\Counted\\A\\B", "--value", "y", "--type", "REG_BINARY", "--data-file", "-"});
    const auto second = info();
    // Counted already existed at the first info, so only A and B are new: +2 keys. The values x
    // and y give +2 values.
    EXPECT_EQ(std::stoull(second.at("keys")), std::stoull(first.at("keys")) + 2);
    EXPECT_EQ(std::stoull(second.at("values")), std::stoull(first.at("values")) + 2);
    // The size field starts with a number followed by a space. Only that number is parsed, and it
    // must exceed the 100000-byte string.
    EXPECT_GT(std::stoull(second.at("size").substr(0, second.at("size").find(' '))), 100000u);

    EXPECT_EQ(ok({"store", "check"}), store.string() + ": sound\n");

    // Deleting Counted frees the large value's pages, which gives compaction something to reclaim.
    ok({"delete", "HKCU\\Software\\Counted", "--force"});
    const std::string compacted = ok({"store", "compact"});
    unsigned long long before = 0, after = 0;
    // The store's path is placed into the format, so the two %llu fields come from the report
    // after it. sscanf returns 2 only when both were read.
    ASSERT_EQ(
        std::sscanf(compacted.c_str(), (store.string() + ": %llu bytes before, %llu after").c_str(), &before, &after),
        2)
        << compacted;
    EXPECT_LT(after, before);
    // A size below 100000 after compaction shows the large value's space was given back.
    EXPECT_LT(after, 100000u);
    EXPECT_EQ(ok({"store", "check"}), store.string() + ": sound\n");

    // A store whose own rules are broken: check says what is wrong, and fails.
    // Each fault on a line of its own, the store's path first.
    ok({"add", "HKCU\\Software\\Miscounted", "--value", "v", "--data", "x"});
    ok({"add", "HKCU\\Software\\Misfolded"});
    // Miscounted holds one value, but its recorded count is set to 7.
    damage(store, "UPDATE keys SET value_count = 7 WHERE name = 'Miscounted'");
    // fold is set to bytes that do not match the key's name, so check finds the folded form out of
    // step.
    damage(store, "UPDATE keys SET fold = x'0041' WHERE name = 'Misfolded'");
    // A damaged store makes check exit 1. Every line of output must start with the store's path,
    // and the fault text is kept after it.
    const ToolRun damaged = run_tool({"store", "check"});
    EXPECT_EQ(damaged.status, 1);
    std::istringstream lines(damaged.out);
    std::vector<std::string> faults;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind(store.string() + ": ", 0), 0u) << line;
        faults.push_back(line.substr(store.string().size() + 2));
    }
    // Exactly two faults are expected, reported in the order the keys were damaged: Miscounted
    // first, then Misfolded.
    ASSERT_EQ(faults.size(), 2u) << damaged.out;
    EXPECT_NE(faults[0].find("'Miscounted'"), std::string::npos) << faults[0];
    EXPECT_NE(faults[0].find("miscounts its values"), std::string::npos) << faults[0];
    EXPECT_NE(faults[1].find("'Misfolded'"), std::string::npos) << faults[1];
    EXPECT_NE(faults[1].find("folded form out of step"), std::string::npos) << faults[1];
}

TEST_F(ToolStore, UpkeepOfWhatIsNoStoreFailsAndCreatesNothing)
{
    const fs::path missing = dir / "missing.db", text = dir / "text.db";
    // More than 2000 bytes of plain text is long enough to be opened as a file and then refused as
    // "not a database", rather than looked at as an empty one.
    spit(text, "not a store at all, but long enough to be read as one: " + std::string(2000, '.'));
    struct Case {
        fs::path store;
        std::vector<std::string> task;
        std::string message;
    };
    const Case cases[] = {
        {missing, {"info"}, "there is no registry store at " + missing.string() + "\n"},
        {missing, {"check"}, "there is no registry store at " + missing.string() + "\n"},
        {missing, {"compact"}, "there is no registry store at " + missing.string() + "\n"},
        {missing, {"backup", (dir / "copy.db").string()}, "there is no registry store at " + missing.string() + "\n"},
        {text, {"info"}, "not a database"},
        {text, {"check"}, "not a database"},
        {text, {"backup", (dir / "copy.db").string()}, "not a database"},
    };
    // Every store task runs through --store on either the missing path or the text file, and each
    // must fail with status 1.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--store", c.store.string(), "store"};
        args.insert(args.end(), c.task.begin(), c.task.end());
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 1) << c.task[0] << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.task[0] << ": " << run.err;
        // No task may create the missing store, a backup copy or a hidden leftover file.
        EXPECT_FALSE(fs::exists(missing)) << c.task[0];
        EXPECT_FALSE(fs::exists(dir / "copy.db")) << c.task[0];
        EXPECT_EQ(hidden_files(), std::vector<std::string>()) << c.task[0];
    }
    struct Usage {
        std::vector<std::string> args;
        std::string message;
    };
    const Usage usages[] = {
        {{"store"}, "store takes info, check, backup FILE, compact, init --machine or move-machine-keys"},
        {{"store", "vacuum"}, "store takes info, check, backup FILE, compact, init --machine or move-machine-keys"},
        {{"store", "init"}, "store init takes --machine"},
        {{"store", "init", "x", "--machine"}, "store init takes no file"},
        {{"store", "info", "extra"}, "store info takes no file"},
        {{"store", "check", "--force"}, "--force goes with store backup"},
        {{"store", "backup"}, "store backup takes one file"},
        {{"store", "backup", "-"}, "standard output cannot be"},
        {{"store", "backup", ""}, "an empty file name names no file"},
    };
    // Each malformed store command is a usage error, exit 2, and the message says what the command
    // takes.
    for (const auto& u : usages) {
        const ToolRun run = run_tool(u.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(u.message), std::string::npos) << run.err;
    }
}

TEST_F(ToolStore, BackupMakesAPrivateCopyThatOpensAsAStore)
{
    ok({"add", "HKCU\\Software\\Saved\\Sub", "--value", "v", "--data", "in the backup"});
    // saved is what every good backup's export of HKCU\Software must equal.
    const std::string saved = snapshot();
    const fs::path existing = dir / "existing.db", link = dir / "link.db", target = dir / "target.db";
    const fs::path locked = dir / "locked", logged = dir / "logged.db";
    struct Case {
        const char* situation;
        std::function<void()> prepare;
        std::vector<std::string> args;  // after "store backup"
        int status;
        std::string message;  // in the error, when it fails
        std::function<void()> check;
    };
    // A backup must carry mode 0600, with the file-type bits masked off, and must open through
    // --store as a store that exports the saved text.
    const auto holds_backup = [&](const fs::path& file) {
        // The empty braces zero the stat buffer before stat fills it.
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0) << file;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
        const ToolRun run =
            run_tool({"--store", file.string(), "export", "HKCU\\Software", "-", "--encoding", "utf-8"});
        EXPECT_EQ(run.out, saved) << file;
    };
    // The cases cover a new file, overwrite with and without --force, links, the store and its own
    // -wal and -journal files, a file with a log beside it, and directories. Each case has its own
    // preparation and its own check afterwards.
    const Case cases[] = {
        {"a new file", [] {}, {(dir / "new.db").string()}, 0, "", [&] { holds_backup(dir / "new.db"); }},
        {"an existing file without --force",
         [&] { spit(existing, "old"); },
         {existing.string()},
         1,
         "existing.db exists; use --force to replace it",
         [&] { EXPECT_EQ(slurp(existing), "old"); }},
        {"an existing file with --force",
         [&] { spit(existing, "old"); },
         {existing.string(), "--force"},
         0,
         "",
         [&] { holds_backup(existing); }},
        {"a link to a file with --force",
         [&] {
             // The link is followed: with --force the target gets the backup, and the check below
             // requires the link to stay a link.
             spit(target, "old");
             fs::create_symlink(target, link);
         },
         {link.string(), "--force"},
         0,
         "",
         [&] {
             EXPECT_TRUE(fs::is_symlink(link));
             holds_backup(target);
         }},
        {"the store itself",
         [] {},
         {store.string(), "--force"},
         1,
         "it is the registry store itself",
         [&] { EXPECT_EQ(snapshot(), saved); }},
        {"the store's log, before there is one",
         [] {},
         {store.string() + "-wal"},
         1,
         "it is the registry store's own -wal file",
         [&] { EXPECT_FALSE(fs::exists(store.string() + "-wal")); }},
        {"the store's journal through a link, before there is one",
         [&] { fs::create_symlink(store.string() + "-journal", dir / "journal-link"); },
         {(dir / "journal-link").string(), "--force"},
         1,
         "it is the registry store's own -journal file",
         [&] { EXPECT_FALSE(fs::exists(store.string() + "-journal")); }},
        {"beside a store's log",
         [&] { spit(dir / "logged.db-wal", "frames"); },
         {logged.string()},
         1,
         "holds a store's log",
         [&] { EXPECT_FALSE(fs::exists(logged)); }},
        {"a missing directory", [] {}, {(dir / "missing" / "b.db").string()}, 1, "No such file or directory", [] {}},
        {"a directory",
         [&] { fs::create_directory(dir / "folder"); },
         {(dir / "folder").string()},
         1,
         "folder is a directory, which cannot be a backup (name a file, in it or elsewhere)",
         [&] { EXPECT_TRUE(fs::is_empty(dir / "folder")); }},
        {"a link to a directory with --force",
         [&] { fs::create_directory_symlink(dir / "folder", dir / "folder-link"); },
         {(dir / "folder-link").string(), "--force"},
         1,
         "folder-link is a directory, which cannot be a backup",
         [&] { EXPECT_TRUE(fs::is_empty(dir / "folder")); }},
        {"an unwritable directory",
         [&] {
             // The directory can be read and searched but not written, so no file can be created
             // inside it.
             fs::create_directory(locked);
             fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
         },
         {(locked / "b.db").string()},
         1,
         "Permission denied",
         [&] { EXPECT_TRUE(fs::is_empty(locked)); }},
    };
    for (const auto& c : cases) {
        c.prepare();
        std::vector<std::string> args = {"store", "backup"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // unprivileged wraps the environment prefix so that permission checks apply. A privileged
        // user would get past the 0500 directory.
        const ToolRun run = run_tool(args, "", unprivileged("env KEYWRIGHT_REGISTRY=" + shell_quote(store.string())));
        EXPECT_EQ(run.status, c.status) << c.situation << ": " << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << c.situation << ": " << run.err;
            // Exactly one newline: a failed backup reports a single line.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        c.check();
        // Whatever the outcome, no hidden temporary file may remain in the test directory.
        EXPECT_EQ(hidden_files(), std::vector<std::string>()) << c.situation;
    }
}

// A backup ended by a signal, or stopped by a file-size limit, leaves no
// part of its copy behind: neither the copy nor SQLite's journal beside it.
TEST_F(ToolStore, AnInterruptedBackupLeavesNothingBehind)
{
    // A store large enough that the backup is still under way when the signal comes.
    spit(dir / "large.bin", std::string(20000000, 'L'));
    // Two 20000000-byte values make the store over 40 MB, so copying it takes long enough for the
    // signal to land mid-copy.
    ok({"add", "HKCU\\Software\\Large", "--value", "a", "--type", "REG_BINARY", "--data-file", "large.bin"});
    ok({"add", "HKCU\\Software\\Large", "--value", "b", "--type", "REG_BINARY", "--data-file", "large.bin"});
    fs::remove(dir / "large.bin");
    // SIGPIPE is sent along with TERM and HUP, and each must leave nothing behind.
    const std::pair<const char*, int> signals[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"PIPE", SIGPIPE}};
    for (const auto& [name, number] : signals) {
        // interrupted is given the backup command, the name pattern of the hidden copy's journal,
        // and the signal name to send.
        const ToolRun run = shell(interrupted(tool({"store", "backup", "copy.db"}), ".copy.db.*-journal", name));
        // A shell reports a command killed by signal N as 128 + N. For example, SIGTERM is 15, so
        // the status is 143.
        EXPECT_EQ(run.status, 128 + number) << name << ": " << run.err;
        EXPECT_FALSE(fs::exists(dir / "copy.db")) << name;
        EXPECT_EQ(hidden_files(), std::vector<std::string>()) << name;
    }
    // ulimit -f caps the size of files the shell's children write at 1000 blocks, far below the 40
    // MB store, so the copy cannot be finished.
    const ToolRun limited = shell("ulimit -f 1000; " + tool({"store", "backup", "copy.db"}));
    EXPECT_EQ(limited.status, 1) << limited.err;
    // The tool exits 1 with a message that begins by naming copy.db, and it removes the copy it
    // had started.
    EXPECT_EQ(limited.err.rfind("keywright: cannot back up the registry store: copy.db: ", 0), 0u) << limited.err;
    EXPECT_FALSE(fs::exists(dir / "copy.db"));
    EXPECT_EQ(hidden_files(), std::vector<std::string>());
}

// A key below the one a command names that cannot be read for another
// reason than being gone fails the command, and the message names that key.
// (A name too long to open: only damage to the store can make one.)
TEST_F(ToolStore, AKeyThatCannotBeReadIsNamed)
{
    ok({"add", "HKCU\\Software\\Top\\Middle\\Victim", "--value", "v", "--data", "x"});
    // zeroblob(300) is 300 zero bytes. hex() turns that into 600 '0' characters, and replacing
    // each "00" gives a 300-character name of 'L's.
    damage(store, "UPDATE keys SET name = replace(hex(zeroblob(300)), '00', 'L') WHERE name = 'Victim'");
    const std::string top = "HKCU\\Software\\Top";
    // This is the full name the tool prints for the damaged key.
    const std::string bad = "HKEY_CURRENT_USER\\Software\\Top\\Middle\\" + std::string(300, 'L');
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Reading commands exit 1, while find and compare exit 2. Copy's message also says nothing was
    // copied.
    const Case cases[] = {
        {{"export", top, (dir / "top.reg").string()}, 1, "cannot read " + bad},
        {{"query", top, "--recursive"}, 1, "cannot read " + bad},
        {{"query", top, "--recursive", "--format", "json"}, 1, "cannot read " + bad},
        {{"find", top, "x"}, 2, "cannot read " + bad},
        {{"compare", top, top, "--recursive"}, 2, "cannot read " + bad},
        {{"copy", top, "HKCU\\Software\\Copy"},
         1,
         "cannot copy " + bad + " to HKEY_CURRENT_USER\\Software\\Copy\\Middle\\" + std::string(300, 'L') +
             " (nothing was copied)"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
        // The message must start with the "keywright: " prefix and end with the registry's reason.
        EXPECT_EQ(run.err.rfind("keywright: " + c.message + ": the registry refused it as invalid", 0), 0u)
            << c.args[0] << ": " << run.err;
        // Each failure must be reported on exactly one line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // The failed copy must not leave a partial destination key behind.
    EXPECT_EQ(run_tool({"query", "HKCU\\Software\\Copy"}).status, 1) << "nothing was copied";
}

// The writes of a child process that keeps writing to the store until it is
// told to stop; it exits 0 when every write succeeded.
pid_t start_writer(const std::string& store, const fs::path& stop)
{
    // spawn_on_store runs the lambda in a child process on the given store. The lambda's bool
    // becomes the child's result, and the tests expect 0 when it is true.
    return keywright::testing::spawn_on_store(store, [stop] {
        HKEY key = nullptr;
        if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Writer", &key) != ERROR_SUCCESS)
            return false;
        // The two-minute deadline ends the child even if the stop file never appears.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        bool all_written = true;
        // count starts at 1, so a "count" value of 0 from writer_count can only mean that nothing
        // has been written yet.
        for (DWORD count = 1; !fs::exists(stop) && std::chrono::steady_clock::now() < deadline; ++count) {
            // count % 50 cycles the names v0 to v49. For example, count 51 rewrites v1, so the key
            // holds at most 50 of these values plus "count".
            const std::string name = "v" + std::to_string(count % 50);
            // &= keeps a single failed write from being hidden by later successes.
            all_written &= RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                                          sizeof count) == ERROR_SUCCESS;
            // "count" holds the latest number, which the tests read to see that the writer is
            // still making progress.
            all_written &= RegSetValueExA(key, "count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                                          sizeof count) == ERROR_SUCCESS;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        RegCloseKey(key);
        return all_written;
    });
}

// Holds the store's write lock, as another process's write or batch does,
// through a connection of its own, until it goes out of scope.
class WriteLock {
public:
    // The lock uses its own SQLite connection. BEGIN IMMEDIATE takes the write lock at once rather
    // than at the first write.
    explicit WriteLock(const fs::path& store)
    {
        // EXPECT is used rather than ASSERT because googletest's ASSERT macros cannot be used in a
        // constructor.
        EXPECT_EQ(sqlite3_open(store.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~WriteLock() { release(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    // release can be called more than once. After the first call db_ is null, so the rollback is
    // skipped and sqlite3_close(nullptr) does nothing.
    void release()
    {
        if (db_ != nullptr)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

TEST_F(ToolStore, ABusyStoreIsCalledBusyAfterAWaitThatCanBeSet)
{
    ok({"add", "HKCU\\Software\\Kept", "--value", "v", "--data", "x"});
    spit(dir / "one.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software\\Imported]\r\n");
    // The lock is held through every case below, until the thread releases it.
    WriteLock lock(store);
    struct Case {
        std::vector<std::string> args;
        std::string environment;  // before the command, when not empty
        int status;
        std::string message;  // a part of the one line on standard error
    };
    const std::string busy = "the registry store is busy: another process held it for ";
    const std::string on_store = "KEYWRIGHT_REGISTRY=" + shell_quote(store.string());
    // Each case waits a set time through --wait, --wait= or KEYWRIGHT_WAIT and reports how long it
    // waited. Malformed or negative times are usage errors, exit 2. A query succeeds despite the
    // lock.
    const Case cases[] = {
        {{"--wait", "0.3", "add", "HKCU\\Software\\New", "--value", "v", "--data", "x"},
         "",
         1,
         "cannot create HKEY_CURRENT_USER\\Software\\New: " + busy + "0.3 s (keywright --wait SECONDS waits longer)"},
        {{"add", "HKCU\\Software\\Kept", "--value", "v", "--data", "y", "--force"},
         on_store + " KEYWRIGHT_WAIT=0.25",
         1,
         busy + "0.25 s"},
        {{"--wait=0", "delete", "HKCU\\Software\\Kept", "--force"}, "", 1, busy + "0 s"},
        {{"--wait", "0.2", "import", "one.reg"}, "", 1, busy + "0.2 s"},
        {{"--wait", "0.2", "store", "compact"}, "", 1, "cannot compact the registry store: " + busy + "0.2 s"},
        {{"--wait", "0", "query", "HKCU\\Software\\Kept"}, "", 0, ""},  // reading waits for no writer
        {{"--wait", "soon", "query", "HKCU"}, "", 2, "--wait takes a number of seconds"},
        {{"--wait", "1.", "query", "HKCU"}, "", 2, "--wait takes a number of seconds"},
        {{"query", "HKCU"}, on_store + " KEYWRIGHT_WAIT=-1", 2, "KEYWRIGHT_WAIT takes a number of seconds"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.args, "", c.environment);
        EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A failure prints exactly one line, and a success prints none.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.status == 0 ? 0 : 1) << run.err;
        // The busy case must never show up as the generic read-or-write failure.
        EXPECT_EQ(run.err.find("could not be read or written"), std::string::npos) << run.err;
    }

    // On a terminal the tool says that it waits, and a lock let go during
    // the wait lets the command through.
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    // The lock is dropped after 1.5 s, well inside the 20 s wait given below.
    std::thread release([&lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        lock.release();
    });
    // Under script, the tool's standard output and error both reach out through the
    // pseudo-terminal.
    const ToolRun waited =
        shell("script -qec " + shell_quote(tool({"--wait", "20", "add", "HKCU\\Software\\Kept", "--value", "late"})) +
              " /dev/null");
    // The thread is joined before any check, so the lock is released and the thread has ended.
    release.join();
    EXPECT_EQ(waited.status, 0) << waited.out;
    EXPECT_NE(waited.out.find("keywright: the registry store is busy (another process holds it); waiting up to 20 s"),
              std::string::npos)
        << waited.out;
    // "late" was added without data, so it reads back as an empty REG_SZ.
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Kept", "--value", "late"}),
              "HKEY_CURRENT_USER\\Software\\Kept\n    late    REG_SZ    \n");
}

TEST_F(ToolStore, EveryCommandWorksWhileAnotherProcessWrites)
{
    ok({"add", "HKCU\\Software\\Data\\Sub", "--value", "needle", "--data", "haystack"});
    spit(dir / "large.bin", std::string(300000, 'L'));
    const fs::path stop = dir / "stop";
    // The writer keeps writing to the same store for the whole sequence of steps below.
    const pid_t writer = start_writer(store.string(), stop);
    ASSERT_GT(writer, 0);
    // writer_count returns 0 while the writer's key or its count does not exist yet. Otherwise it
    // reads the count from the query's JSON.
    const auto writer_count = [this] {
        const ToolRun run = run_tool({"query", "HKCU\\Software\\Writer", "--value", "count", "--format", "json"});
        return run.status == 0 ? nlohmann::json::parse(run.out).at("values").at(0).at("data").get<unsigned>() : 0u;
    };
    // Waiting for a first write makes sure the writer is active before any step runs.
    while (writer_count() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const unsigned count_before = writer_count();

    const std::string backup = (dir / "backup.db").string(), exported = (dir / "data.reg").string();
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;  // a part of standard output
    };
    // The steps depend on their order. Copy makes the key that compare and find see. Export,
    // delete and import restore Data. Backup is made before it is queried.
    const Step steps[] = {
        {{"add", "HKCU\\Software\\Data", "--value", "Large", "--type", "REG_BINARY", "--data-file", "large.bin"},
         0,
         ""},
        {{"query", "HKCU\\Software", "--recursive", "--format", "json"}, 0, "\"needle\""},
        {{"copy", "HKCU\\Software\\Data", "HKCU\\Software\\Copy"}, 0, ""},
        {{"compare", "HKCU\\Software\\Data", "HKCU\\Software\\Copy", "--recursive"}, 0, ""},
        {{"compare", "HKCU\\Software\\Data", "HKCU\\Software\\Writer"}, 1, "only in first: key Sub"},
        {{"find", "HKCU\\Software", "HAYSTACK"}, 0, "data\tHKEY_CURRENT_USER\\Software\\Copy\\Sub\tneedle\thaystack\n"},
        {{"export", "HKCU\\Software\\Data", exported}, 0, ""},
        {{"delete", "HKCU\\Software\\Data", "--force"}, 0, ""},
        {{"import", exported}, 0, ""},
        {{"delete", "HKCU\\Software\\Copy", "--force"}, 0, ""},
        {{"store", "info"}, 0, "layout:    5\n"},
        {{"store", "check"}, 0, ": sound\n"},
        {{"store", "backup", backup}, 0, ""},
        {{"--store", backup, "query", "HKCU\\Software\\Data\\Sub"}, 0, "needle    REG_SZ    haystack"},
        {{"store", "compact"}, 0, " bytes before, "},
    };
    for (const auto& step : steps) {
        const ToolRun run = run_tool(step.args);
        EXPECT_EQ(run.status, step.status) << step.args[0] << " " << step.args[1] << ": " << run.err;
        EXPECT_NE(run.out.find(step.out), std::string::npos) << step.args[0] << ": " << run.out.substr(0, 2000);
        // Standard error must stay empty, so no step waited with a message or was called busy
        // despite the writer.
        EXPECT_EQ(run.err, "") << step.args[0];
    }
    // A higher count shows the writer kept committing while the steps ran.
    EXPECT_GT(writer_count(), count_before) << "the writer went on writing meanwhile";
    // The stop file ends the writer's loop. It must then exit 0, which means every one of its
    // writes succeeded.
    spit(stop, "");
    EXPECT_EQ(keywright::testing::wait_for(writer, std::chrono::seconds(60)), 0)
        << "every write of the writer succeeded";
    // After all the concurrent work, check must find the store sound.
    EXPECT_EQ(ok({"store", "check"}), store.string() + ": sound\n");
}

// Compaction while another process writes: the file shrinks, while the log
// that the writer keeps growing is told apart rather than added to it.
TEST_F(ToolStore, CompactTellsTheFileAndItsLogApart)
{
    spit(dir / "large.bin", std::string(300000, 'L'));
    // Adding and deleting a 300000-byte value leaves free pages that compaction can give back.
    ok({"add", "HKCU\\Software\\Gone", "--value", "v", "--type", "REG_BINARY", "--data-file", "large.bin"});
    ok({"delete", "HKCU\\Software\\Gone", "--force"});
    const fs::path stop = dir / "stop";
    const pid_t writer = start_writer(store.string(), stop);
    ASSERT_GT(writer, 0);
    // The loop waits until the writer has created its key and its count, so the write-ahead log is
    // in use.
    while (run_tool({"query", "HKCU\\Software\\Writer", "--value", "count"}).status != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::string compacted = ok({"store", "compact"});
    unsigned long long file_before = 0, file_after = 0, log_before = 0, log_after = 0;
    // With a writer active, the report adds the log's sizes. All four numbers must parse.
    EXPECT_EQ(std::sscanf(compacted.c_str(),
                          (store.string() + ": %llu bytes before, %llu after; its write-ahead log: %llu bytes "
                                            "before, %llu after\n")
                              .c_str(),
                          &file_before, &file_after, &log_before, &log_after),
              4)
        << compacted;
    EXPECT_GT(file_before, 300000u) << compacted;
    EXPECT_LT(file_after, 100000u) << compacted;
    // The log's size before must be above zero, reported apart from the file's own size.
    EXPECT_GT(log_before, 0u) << "the writer's log: " << compacted;
    spit(stop, "");
    EXPECT_EQ(keywright::testing::wait_for(writer, std::chrono::seconds(60)), 0);
}

// store info says a store is read-only exactly when the service would refuse
// its writes as such: a writable file in a directory where its log cannot be
// made is read-only too.
TEST_F(ToolStore, InfoSaysReadOnlyWhenWritesAreRefused)
{
    const fs::path locked = dir / "locked", inside = locked / "registry.db";
    fs::create_directory(locked);
    // The store is made while the directory is still writable, so each case only changes
    // permissions.
    ok({"--store", inside.string(), "add", "HKCU\\Software\\Inside"});
    struct Case {
        const char* situation;
        fs::perms directory, file;
        std::string read_only;
    };
    const fs::perms all = fs::perms::owner_all, readable = fs::perms::owner_read | fs::perms::owner_exec;
    const fs::perms writable = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"writable", all, writable, "no"},
        {"a read-only file", all, fs::perms::owner_read, "yes"},
        {"a writable file in a read-only directory", readable, writable, "yes"},
    };
    for (const auto& c : cases) {
        // The file's permissions are set first, then the directory's, so the file is still
        // reachable when they change.
        fs::permissions(inside, c.file);
        fs::permissions(locked, c.directory);
        // The check must run as an unprivileged user, because a privileged one would get past
        // these permission bits.
        const std::string as_user = unprivileged("env -u KEYWRIGHT_REGISTRY");
        const ToolRun info = run_tool({"--store", inside.string(), "store", "info"}, "", as_user);
        EXPECT_NE(info.out.find("read-only: " + c.read_only + "\n"), std::string::npos) << c.situation << info.out;
        const ToolRun add =
            run_tool({"--store", inside.string(), "add", "HKCU\\Software\\" + std::string(c.situation)}, "", as_user);
        // add must succeed exactly when info reported "no", so info agrees with what a write
        // actually does.
        EXPECT_EQ(add.status == 0, c.read_only == "no") << c.situation << ": " << add.err;
        // The directory is made writable again, so each case starts from the same writable
        // directory.
        fs::permissions(locked, all);
    }
}

}  // namespace
