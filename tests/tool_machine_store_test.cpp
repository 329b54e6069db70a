// The machine store from the keywright tool: made with store init --machine,
// named by --machine-store, looked after with store info and check beside the
// user's store, and written by its owner alone.

#include "support/tool_run.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace keywright::tool_test;

mode_t mode_of(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class ToolMachineStore : public Tool {
protected:
    // What runs the tool as the user nobody, on a store of their own and
    // this test's machine store; empty, with `why`, where that cannot be.
    std::string as_other_user(std::string& why)
    {
        const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (geteuid() != 0)
            why = "another user needs root to set up";
        else if (shell(as_nobody + "test -x " + shell_quote(tool_path())).status != 0)
            why = "the user nobody cannot run the tool where it was built (a private directory above it)";
        if (!why.empty())
            return {};
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const fs::path own = dir / "nobody";
        fs::create_directory(own);
        if (chown(own.c_str(), 65534, 65534) != 0) {
            why = "cannot give nobody a directory";
            return {};
        }
        return as_nobody + "env KEYWRIGHT_REGISTRY=" + shell_quote((own / "registry.db").string()) +
               " KEYWRIGHT_MACHINE_REGISTRY=" + shell_quote(machine_store.string());
    }

    // store info's lines, NAME: VALUE, each store's apart (a "store" line
    // begins each).
    std::vector<std::map<std::string, std::string>> info(const std::vector<std::string>& args) const
    {
        std::istringstream lines(ok(args));
        std::vector<std::map<std::string, std::string>> stores;
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(':');
            if (line.rfind("store:", 0) == 0)
                stores.emplace_back();
            if (colon == std::string::npos || stores.empty()) {
                ADD_FAILURE() << "not NAME: VALUE, or before the first store: " << line;
                continue;
            }
            stores.back()[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        return stores;
    }
};

// Made with the directories it needs, readable by all and writable by its
// maker alone, whatever the umask; never over a file or through a link.
TEST_F(ToolMachineStore, InitMakesItWithItsModesOnlyWhereNoFileIs)
{
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const ToolRun made = shell("umask 077; " + tool({"store", "init", "--machine"}));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, machine_store.string() + ": made; every user reads it, and only its owner writes it\n");
    EXPECT_EQ(mode_of(machine_store), 0644u);
    EXPECT_EQ(mode_of(machine_store.parent_path()), 0755u);
    EXPECT_EQ(ok({"store", "check", "--machine"}), machine_store.string() + " (machine store): sound\n");

    const fs::path target = dir / "target.db";
    struct Existing {
        const char* situation;
        std::function<void()> make;
        bool target_there;  // the link's target, which must stay as it is
    };
    const Existing cases[] = {
        {"the store made above", [] {}, false},
        {"a file", [&] { spit(machine_store, "kept"); }, false},
        {"a link to nothing", [&] { fs::create_symlink(target, machine_store); }, false},
        {"a link to a file",
         [&] {
             spit(target, "kept");
             fs::create_symlink(target, machine_store);
         },
         true},
    };
    for (const Existing& c : cases) {
        c.make();
        const std::string before = fs::is_symlink(machine_store) ? "" : slurp(machine_store);
        const ToolRun run = run_tool({"store", "init", "--machine"});
        EXPECT_EQ(run.status, 1) << c.situation;
        EXPECT_NE(run.err.find("cannot make the machine store: " + machine_store.string() + " is there already"),
                  std::string::npos)
            << c.situation << ": " << run.err;
        if (!fs::is_symlink(machine_store)) {
            EXPECT_EQ(slurp(machine_store), before) << c.situation;
        }
        EXPECT_EQ(fs::exists(target), c.target_there) << c.situation;
        if (c.target_there) {
            EXPECT_EQ(slurp(target), "kept") << c.situation;
        }
        fs::remove(machine_store);
        fs::remove(target);
    }
}

// Refused where someone other than root or its maker could put files in the
// store's place or beside it; nothing is made. A directory above it that
// everyone may write, with the sticky bit (as /tmp), is safe.
TEST_F(ToolMachineStore, InitRefusesDirectoriesThatOthersCouldWriteOrReplace)
{
    const auto directory = [this](const char* name, fs::perms mode) {
        return [this, name, mode] {
            fs::create_directory(dir / name);
            fs::permissions(dir / name, mode);
        };
    };
    const fs::perms all = fs::perms::all;
    struct Unsafe {
        const char* situation;
        std::function<void()> make;
        fs::path store;
        std::string reason;  // empty: made
    };
    const Unsafe cases[] = {
        {"its directory written by all", directory("all", all), dir / "all" / "machine.db",
         (dir / "all").string() + " may be written by others than its owner (mode 0777)"},
        {"its directory written by all, sticky", directory("sticky", all | fs::perms::sticky_bit),
         dir / "sticky" / "machine.db",
         (dir / "sticky").string() + " may be written by others than its owner (mode 1777)"},
        {"its directory written by its group", directory("group", all & ~fs::perms::others_write),
         dir / "group" / "machine.db",
         (dir / "group").string() + " may be written by others than its owner (mode 0775)"},
        {"a directory above written by all", directory("above", all), dir / "above" / "keywright" / "machine.db",
         (dir / "above").string() + " may be written by others than its owner, without the sticky bit (mode 0777)"},
        {"a symbolic link to a directory on the way",
         [this] {
             fs::create_directory(dir / "real");
             fs::create_directory_symlink(dir / "real", dir / "link");
         },
         dir / "link" / "keywright" / "machine.db", (dir / "link").string() + " is a symbolic link"},
        {"a directory above written by all, sticky", directory("tmp", all | fs::perms::sticky_bit),
         dir / "tmp" / "keywright" / "machine.db", ""},
    };
    for (const Unsafe& c : cases) {
        c.make();
        const ToolRun run = run_tool({"--machine-store", c.store.string(), "store", "init", "--machine"});
        if (c.reason.empty()) {
            EXPECT_EQ(run.status, 0) << c.situation << ": " << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 1) << c.situation;
        EXPECT_NE(run.err.find("cannot make the machine store: " + c.reason), std::string::npos)
            << c.situation << ": " << run.err;
        EXPECT_FALSE(fs::exists(c.store)) << c.situation;
    }
    // The directories a refused init made on the way are taken away again.
    EXPECT_FALSE(fs::exists(dir / "above" / "keywright"));
    EXPECT_FALSE(fs::exists(dir / "real" / "keywright"));
    if (geteuid() != 0)
        return;  // only root can give a directory to another user
    fs::create_directory(dir / "theirs");
    ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
    const ToolRun run =
        run_tool({"--machine-store", (dir / "theirs" / "machine.db").string(), "store", "init", "--machine"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find((dir / "theirs").string() + " belongs to another user (uid 65534)"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "theirs" / "machine.db"));
}

// KEYWRIGHT_MACHINE_REGISTRY set but empty is most likely set from a name
// that was not: store init --machine refuses it rather than make the machine
// store at the default path (tried as nobody, who could not make one there
// either). A relative one names a file below the current directory, as
// KEYWRIGHT_REGISTRY does, and the tool says which.
TEST_F(ToolMachineStore, InitRefusesAnEmptyVariableAndTakesARelativeOneFromTheCurrentDirectory)
{
    const std::string user_store = "KEYWRIGHT_REGISTRY=" + shell_quote(store.string());
    const ToolRun made =
        run_tool({"store", "init", "--machine"}, "", user_store + " KEYWRIGHT_MACHINE_REGISTRY=m/m.db");
    EXPECT_EQ(made.status, 0) << made.err;
    // The test's directory is its own (mode 0700): the tool says who can read the store.
    EXPECT_EQ(made.out, (dir / "m" / "m.db").string() + ": made; only users who may enter " + dir.string() +
                            " read it, and only its owner writes it\n");
    EXPECT_EQ(run_tool({"add", "HKLM\\Software\\Here"}, "", user_store + " KEYWRIGHT_MACHINE_REGISTRY=m/m.db").status,
              0);
    EXPECT_EQ(ok({"--machine-store", (dir / "m" / "m.db").string(), "query", "HKLM\\Software\\Here"}),
              "HKEY_LOCAL_MACHINE\\Software\\Here\n\n");

    std::string why;
    const std::string as_other = as_other_user(why);
    if (as_other.empty())
        GTEST_SKIP() << why;
    const ToolRun empty = run_tool({"store", "init", "--machine"}, "", as_other + " KEYWRIGHT_MACHINE_REGISTRY=");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "keywright: KEYWRIGHT_MACHINE_REGISTRY is set but empty: set it to the file to make, or "
                         "unset it to make the machine store at /var/lib/keywright/machine.db\n");
}

// A write below HKEY_LOCAL_MACHINE held up by another process's lock on the
// machine store (here: a read lock on the write lock's byte of its index,
// which a reader who may not write the store can take) fails once the wait
// is over, naming the machine store.
TEST_F(ToolMachineStore, AWriteHeldUpOnTheMachineStoreNamesIt)
{
    ok({"store", "init", "--machine"});
    sqlite3* db = nullptr;  // another user of the store, so that its index is there
    ASSERT_EQ(sqlite3_open(machine_store.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    const int index = open((machine_store.string() + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    struct flock hold {};
    hold.l_type = F_RDLCK;
    hold.l_whence = SEEK_SET;
    hold.l_start = 120;  // SQLite's write lock
    hold.l_len = 1;
    EXPECT_EQ(fcntl(index, F_SETLK, &hold), 0);
    const ToolRun held = run_tool({"--wait", "0.2", "add", "HKLM\\Software\\New"});
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("the machine store " + machine_store.string() +
                            " is busy: another process held it for 0.2 s (keywright --wait SECONDS waits longer)"),
              std::string::npos)
        << held.err;
    close(index);  // lets go of SQLite's locks on the index too: the connection goes next
    sqlite3_close(db);
    EXPECT_EQ(run_tool({"query", "HKLM\\Software\\New"}).status, 1) << "the held-up write was made";
}

TEST_F(ToolMachineStore, InfoAndCheckNameBothStores)
{
    ok({"add", "HKCU\\Software\\Mine"});
    const auto alone = info({"store", "info"});
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_EQ(alone[0].at("store"), "user (every root)");
    EXPECT_EQ(alone[0].at("path"), store.string());
    EXPECT_EQ(alone[1].at("store"), "machine, none at " + machine_store.string());
    EXPECT_EQ(ok({"store", "check"}), store.string() + ": sound\n");

    ok({"store", "init", "--machine"});
    ok({"add", "HKLM\\Software\\Shared", "--value", "v", "--data", "for all"});
    const auto both = info({"store", "info"});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].at("store"), "user (HKEY_CURRENT_USER, HKEY_USERS)");
    EXPECT_EQ(both[0].at("path"), store.string());
    EXPECT_EQ(both[1].at("store"), "machine (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG)");
    EXPECT_EQ(both[1].at("path"), machine_store.string());
    EXPECT_EQ(both[1].at("values"), "1");
    EXPECT_EQ(both[0].at("values"), "0") << "the machine key went to the user's store";
    const auto machine_alone = info({"store", "info", "--machine"});
    ASSERT_EQ(machine_alone.size(), 1u);
    EXPECT_EQ(machine_alone[0].at("path"), machine_store.string());
    EXPECT_EQ(ok({"store", "check"}),
              store.string() + ": sound\n" + machine_store.string() + " (machine store): sound\n");
}

// A machine store that no process would serve (here, one whose directory
// every user may write) is not opened by the store tasks either: they name
// it and say why, and change nothing.
TEST_F(ToolMachineStore, StoreTasksRefuseAMachineStoreThatIsNotServed)
{
    ok({"add", "HKCU\\Software\\Mine"});
    ok({"store", "init", "--machine"});
    ASSERT_EQ(chmod(machine_store.parent_path().c_str(), 0777), 0);
    const std::string why = machine_store.string() + " is not used as the machine store: the path to it goes through " +
                            machine_store.parent_path().string() + ", which every user may write";
    const auto listed = info({"store", "info"});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].at("store").rfind("machine, not used: " + why, 0), 0u) << listed[1].at("store");
    for (const std::vector<std::string>& task : std::vector<std::vector<std::string>>{{"store", "compact", "--machine"},
                                                                                      {"store", "check", "--machine"},
                                                                                      {"store", "check"},
                                                                                      {"store", "move-machine-keys"}}) {
        SCOPED_TRACE(task[1] + (task.size() > 2 ? " " + task[2] : ""));
        const ToolRun run = run_tool(task);
        EXPECT_NE(run.status, 0);
        EXPECT_NE((run.out + run.err).find(why), std::string::npos) << run.out << run.err;
    }
}

TEST_F(ToolMachineStore, TheMachineStoreOptionChoosesTheFileOverTheEnvironment)
{
    const fs::path other = dir / "other" / "machine.db";
    ok({"--machine-store", other.string(), "store", "init", "--machine"});
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(fs::exists(machine_store));
    ok({"--machine-store=" + other.string(), "add", "HKLM\\Software\\There"});
    EXPECT_EQ(run_tool({"query", "HKLM\\Software\\There"}).status, 1) << "found without the option";
    EXPECT_EQ(ok({"--machine-store", other.string(), "query", "HKLM\\Software\\There"}),
              "HKEY_LOCAL_MACHINE\\Software\\There\n\n");
    EXPECT_NE(ok({"--machine-store", other.string(), "--help"}).find("the machine store " + other.string()),
              std::string::npos);
    const Refusal refusals[] = {
        {{"--machine-store"}, 2, "--machine-store needs a value"},
        {{"--machine-store", "", "query", "HKLM"}, 2, "--machine-store needs the path of a store file"},
        {{"query", "HKLM", "--machine-store", other.string()}, 2, "--machine-store goes before the command"},
    };
    for (const Refusal& refusal : refusals)
        expect_refused(refusal);
}

// Keys that the user's store held below HKEY_LOCAL_MACHINE before the machine
// store was made are kept, hidden: the user is told once, and can still export them.
TEST_F(ToolMachineStore, TheUserIsToldOnceOfTheirOwnMachineKeysThatItHides)
{
    ok({"add", "HKLM\\Software\\Old\\Sub", "--value", "v", "--data", "mine"});
    ok({"store", "init", "--machine"});
    const ToolRun first = run_tool({"query", "HKCU"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("the 2 keys and 1 value that " + store.string() +
                             " holds below it are kept there but no longer shown (keywright store "
                             "move-machine-keys moves them into the machine store; keywright --machine-store "
                             "/nonexistent export HKLM FILE writes them to a file)"),
              std::string::npos)
        << first.err;
    EXPECT_EQ(run_tool({"query", "HKCU"}).err, "") << "told again";
    EXPECT_EQ(run_tool({"query", "HKLM\\Software\\Old"}).status, 1) << "shown over the machine store";
    EXPECT_EQ(ok({"--machine-store", (dir / "none" / "machine.db").string(), "query", "HKLM\\Software\\Old\\Sub",
                  "--value", "v"}),
              "HKEY_LOCAL_MACHINE\\Software\\Old\\Sub\n    v    REG_SZ    mine\n");
    EXPECT_EQ(ok({"store", "check"}),
              store.string() + ": sound\n" + machine_store.string() + " (machine store): sound\n");
}

// A user who may not write the machine store is told how to hand their keys
// to its owner, not of store move-machine-keys (which moves the caller's own
// keys into a machine store the caller may write).
TEST_F(ToolMachineStore, AnotherUserIsToldHowToHandTheirMachineKeysToTheOwner)
{
    std::string why;
    const std::string environment = as_other_user(why);
    if (environment.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(run_tool({"add", "HKLM\\Software\\Old", "--value", "v", "--data", "mine"}, "", environment).status, 0);
    ok({"store", "init", "--machine"});
    const ToolRun told = run_tool({"query", "HKCU"}, "", environment);
    EXPECT_EQ(told.status, 0) << told.err;
    EXPECT_NE(told.err.find("holds below it are kept there but no longer shown (keywright --machine-store "
                            "/nonexistent export HKLM FILE writes them to a file, which the machine store's owner "
                            "may import into it)"),
              std::string::npos)
        << told.err;
    EXPECT_EQ(told.err.find("move-machine-keys"), std::string::npos) << told.err;
}

// The machine store's owner moves the keys of their own below
// HKEY_LOCAL_MACHINE (and values of the standard keys) into it: they are in
// the machine store then, and gone from the user's.
TEST_F(ToolMachineStore, MoveMachineKeysCarriesTheUsersOwnKeysIntoTheMachineStore)
{
    ok({"add", "HKLM\\Software\\Old\\Sub", "--value", "v", "--data", "mine"});
    ok({"add", "HKLM\\SOFTWARE", "--value", "top", "--data", "level"});
    ok({"store", "init", "--machine"});
    EXPECT_EQ(ok({"store", "move-machine-keys"}), "moved 2 keys and 2 values below HKEY_LOCAL_MACHINE from " +
                                                      store.string() + " into " + machine_store.string() + "\n");
    EXPECT_EQ(ok({"query", "HKLM\\Software\\Old\\Sub", "--value", "v"}),
              "HKEY_LOCAL_MACHINE\\Software\\Old\\Sub\n    v    REG_SZ    mine\n");
    EXPECT_EQ(ok({"query", "HKLM\\SOFTWARE", "--value", "top"}),
              "HKEY_LOCAL_MACHINE\\SOFTWARE\n    top    REG_SZ    level\n");
    const std::vector<std::string> without_machine_store = {"--machine-store", (dir / "none" / "m.db").string()};
    auto user_query = without_machine_store;
    user_query.insert(user_query.end(), {"query", "HKLM\\Software\\Old"});
    EXPECT_EQ(run_tool(user_query).status, 1) << "left in the user's store";
    user_query = without_machine_store;
    user_query.insert(user_query.end(), {"query", "HKLM\\SOFTWARE", "--value", "top"});
    EXPECT_EQ(run_tool(user_query).status, 1) << "a standard key's value left in the user's store";
    EXPECT_EQ(ok({"store", "move-machine-keys"}),
              "nothing to move: " + store.string() + " holds no keys of its own below HKEY_LOCAL_MACHINE\n");
    EXPECT_EQ(ok({"store", "check"}),
              store.string() + ": sound\n" + machine_store.string() + " (machine store): sound\n");
}

// Another user reads what the owner wrote and is refused a write there, as
// the file's modes and the service say; their own keys stay theirs.
TEST_F(ToolMachineStore, AnotherUserReadsTheMachineKeysAndIsRefusedTheirWrites)
{
    std::string why;
    const std::string environment = as_other_user(why);
    if (environment.empty())
        GTEST_SKIP() << why;
    ok({"store", "init", "--machine"});
    ok({"add", "HKLM\\Software\\Shared", "--value", "v", "--data", "for all"});
    const auto as_other = [&](const std::vector<std::string>& args) { return run_tool(args, "", environment); };
    const ToolRun own_write = as_other({"add", "HKCU\\Software\\Mine"});
    EXPECT_EQ(own_write.status, 0) << own_write.err;
    const ToolRun read = as_other({"query", "HKLM\\Software\\Shared", "--value", "v"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "HKEY_LOCAL_MACHINE\\Software\\Shared\n    v    REG_SZ    for all\n");
    const std::vector<std::string> writes[] = {
        {"add", "HKLM\\Software\\Shared", "--value", "v", "--data", "changed"},
        {"add", "HKLM\\Software\\New"},
        {"delete", "HKLM\\Software\\Shared", "--force"},
        {"delete", "HKLM\\Software\\Shared", "--value", "v", "--force"},
    };
    for (const auto& args : writes) {
        const ToolRun refused = as_other(args);
        EXPECT_EQ(refused.status, 1) << args[0] << " " << args[1] << ": " << refused.err;
        EXPECT_NE(refused.err.find("denied"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(ok({"query", "HKLM\\Software\\Shared", "--value", "v"}),
              "HKEY_LOCAL_MACHINE\\Software\\Shared\n    v    REG_SZ    for all\n");
    EXPECT_EQ(run_tool({"query", "HKLM\\Software\\New"}).status, 1);
}

// A .reg file that changes both stores is applied whole or not at all: a line
// the registry refuses (a write below HKEY_LOCAL_MACHINE by a user who may
// only read the machine store) or a malformed line leaves both stores as they
// were, the HKEY_CURRENT_USER changes before that line included.
TEST_F(ToolMachineStore, AnImportAcrossBothStoresIsAllOrNothing)
{
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ok({"store", "init", "--machine"});
    ok({"add", "HKLM\\Software\\Shared", "--value", "v", "--data", "for all"});
    const fs::path own = dir / "nobody";
    fs::create_directory(own);
    const std::string header = "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_CURRENT_USER\\Software\\Import]\n"
                               "\"user\"=\"set\"\n\n";
    struct Import {
        const char* situation;
        bool as_other_user;  // else as the machine store's owner
        std::string machine_lines;
        std::string failing_line;  // the file's name, its line number
        std::string reason;
    };
    const std::string denied = "access denied: only the owner of the machine store " + machine_store.string();
    const Import imports[] = {
        {"a malformed last line", false,
         "[HKEY_LOCAL_MACHINE\\Software\\Import]\n\"machine\"=\"set\"\n\"bad\"=dword:nothex\n",
         "import.reg:8: ", "dword"},
        {"a machine key made by a user who may not", true,
         "[HKEY_LOCAL_MACHINE\\Software\\Import]\n\"machine\"=\"set\"\n", "import.reg:6: ", denied},
        {"a machine value set by a user who may not", true,
         "[HKEY_LOCAL_MACHINE\\Software\\Shared]\n\"v\"=\"changed\"\n", "import.reg:6: ", denied},
        {"a machine key deleted by a user who may not", true, "[-HKEY_LOCAL_MACHINE\\Software\\Shared]\n",
         "import.reg:6: ", denied},
    };
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string machine_before = ok({"export", "HKLM\\Software", "-"});
    for (const Import& import : imports) {
        std::string environment;
        if (import.as_other_user) {
            if (geteuid() != 0)
                GTEST_SKIP() << "another user needs root to set up";
            if (shell(as_nobody + "test -x " + shell_quote(tool_path())).status != 0)
                GTEST_SKIP() << "the user nobody cannot run the tool where it was built (a private directory above it)";
            ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
            environment = as_nobody + "env KEYWRIGHT_REGISTRY=" + shell_quote((own / "registry.db").string()) +
                          " KEYWRIGHT_MACHINE_REGISTRY=" + shell_quote(machine_store.string());
        }
        spit(dir / "import.reg", header + import.machine_lines);
        fs::permissions(dir / "import.reg", fs::perms::others_read, fs::perm_options::add);
        const ToolRun refused = run_tool({"import", (dir / "import.reg").string()}, "", environment);
        EXPECT_EQ(refused.status, 1) << import.situation << ": " << refused.err;
        EXPECT_NE(refused.err.find(import.failing_line), std::string::npos) << import.situation << ": " << refused.err;
        EXPECT_NE(refused.err.find(import.reason), std::string::npos) << import.situation << ": " << refused.err;
        EXPECT_NE(refused.err.find("nothing was imported"), std::string::npos)
            << import.situation << ": " << refused.err;
        EXPECT_EQ(run_tool({"query", "HKCU\\Software\\Import"}, "", environment).status, 1)
            << import.situation << ": the user's values before the failing line were kept";
        EXPECT_EQ(ok({"export", "HKLM\\Software", "-"}), machine_before) << import.situation;
    }
}

// The machine store failing part way through an import, after the user's
// store has taken its part of the batch (here: no file may grow past 300 KiB,
// and the machine value is larger), leaves both stores as they were.
TEST_F(ToolMachineStore, AnImportTheMachineStoreCannotTakeChangesNeitherStore)
{
    ok({"store", "init", "--machine"});
    ok({"add", "HKCU\\Software\\Before"});
    std::string big = "00";
    for (int i = 1; i < 700000; ++i)
        big += ",00";
    spit(dir / "import.reg", "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Import]\n\"user\"=\"set\"\n\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Import]\n\"big\"=hex:" +
                                 big + "\n");
    const ToolRun failed = shell("trap '' XFSZ; ulimit -f 300; " + tool({"import", "import.reg"}));
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("nothing was imported"), std::string::npos) << failed.err;
    EXPECT_EQ(run_tool({"query", "HKCU\\Software\\Import"}).status, 1) << "the user's part was kept";
    EXPECT_EQ(run_tool({"query", "HKLM\\Software\\Import"}).status, 1) << "the machine's part was kept";
    EXPECT_EQ(ok({"store", "check"}),
              store.string() + ": sound\n" + machine_store.string() + " (machine store): sound\n");
}

}  // namespace
