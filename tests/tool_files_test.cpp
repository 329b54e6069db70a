// The files the tool writes and reads: what an export does to each kind of
// destination, and that no write failure passes for success.

#include "support/tool_run.h"

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using namespace keywright::tool_test;

// Checks export and import against real files and special destinations, driving the built tool
// through the shell. The ToolFiles fixture first stores this key with a text value and a subkey
// holding a long binary value. It exports them once to expected.reg, the reference that every
// later export is compared with byte for byte. leftovers finds dot-names and keywright-import
// files a write may leave, and every test requires that none remain. interrupted_while_writing
// builds a script that signals an export part-way through, and several cases are added, reduced or
// skipped depending on whether the test runs as root.
const std::string key = "HKCU\\Software\\Files Test";

class ToolFiles : public Tool {
protected:
    // The long binary data makes the reference export exceed 100000 bytes, which the assertion
    // guards, so later exports write far more than a few small writes.
    void SetUp() override
    {
        Tool::SetUp();
        ok({"add", key, "--value", "Text", "--data", "exported"});
        ok({"add", key + "\\Sub", "--value", "Bytes", "--type", "REG_BINARY", "--data", std::string(40000, 'a')});
        expected = dir / "expected.reg";
        ok({"export", key, expected.string()});
        ASSERT_GT(slurp(expected).size(), 100000u);
    }

    // Uses lstat, so a symbolic link reports itself rather than its target. A failed call is
    // reported with the path, and the zeroed struct is returned.
    struct stat status_of(const fs::path& path) const
    {
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        return status;
    }

    // Names in the directory that an export may have left behind.
    std::vector<std::string> leftovers() const
    {
        // Walks the whole tree under dir, subdirectories included. Any name starting with '.' or
        // containing keywright-import counts as left behind.
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.front() == '.' || name.find("keywright-import") != std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    }

    // Shell words that start `command` (an export to `file` in the test's
    // directory) in the background, wait until the new file it writes beside
    // `file` holds something (whether or not it has a name yet), and send the
    // process `signal`; the script's status is then the process's.
    std::string interrupted_while_writing(const std::string& command, const std::string& file,
                                          const std::string& signal) const
    {
        // The loop scans the export's open descriptors under /proc for one that links into the
        // test directory, matching either '#*', for a file not yet given a name, or '.' plus the
        // file's name and a dot. Once such a file is non-empty (-s) it breaks out, and after
        // 100000 scans the signal is sent anyway. wait then gives the process's status, which the
        // shell reports as 128 plus the signal number for a killed process.
        const std::string beside = shell_quote(dir.string()) + "/";
        return command + " & pid=$!; for ((i = 0; i < 100000; i++)); do for f in $(find /proc/$pid/fd -lname " +
               beside + "'#*' -o -lname " + beside + shell_quote("." + file + ".*") +
               " 2>/dev/null); do [[ -s $f ]] && break 2; done; done; kill -" + signal + " $pid; wait $pid";
    }

    // The reference export written in SetUp.
    fs::path expected;
};

TEST_F(ToolFiles, ExportReplacesRegularFilesAndWritesIntoAnythingElse)
{
    // Root can give files other owners and make device nodes, so some cases do more when it is
    // set.
    const bool root = geteuid() == 0;
    // For each case, prepare builds the destination, script runs the export with $EXPORT replaced
    // by the tool's words, and check inspects the result.
    struct Destination {
        const char* kind;
        std::function<void()> prepare;
        std::string script;  // runs the export; $EXPORT stands for the tool's words before the file
        std::function<void(const ToolRun&)> check;
    };
    const fs::path file = dir / "file.reg";
    const auto holds_export = [this](const fs::path& path) { EXPECT_TRUE(slurp(path) == slurp(expected)) << path; };
    const Destination destinations[] = {
        {"a new file gets the umask", [] {}, "umask 027; $EXPORT new.reg",
         [&](const ToolRun&) {
             holds_export(dir / "new.reg");
             // umask 027 clears group write and every bit for others from 0666, which leaves 0640.
             EXPECT_EQ(status_of(dir / "new.reg").st_mode & 07777, 0640u);
         }},
        {"a private file stays private",
         [&] {
             spit(file, "old contents");
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         },
         "$EXPORT file.reg",
         [&](const ToolRun&) {
             holds_export(file);
             // The old file's 0600 must be kept rather than the umask being applied again.
             EXPECT_EQ(status_of(file).st_mode & 07777, 0600u);
         }},
        {"an owner other than the user stays, where the user may set it",
         [&] {
             spit(file, "old contents");
             if (root) {
                 // Owned by uid 65534, the id the later test runs the tool as nobody. The export
                 // must keep that owner.
                 ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
             }
         },
         "$EXPORT file.reg",
         [&](const ToolRun&) {
             holds_export(file);
             if (root) {
                 EXPECT_EQ(status_of(file).st_uid, 65534u);
             }
         }},
        {"a symbolic link stays, its target is replaced",
         [&] {
             fs::create_directory(dir / "real");
             spit(dir / "real" / "target.reg", "old");
             // A chain of two links. Both must stay links, and only the final target's contents
             // are replaced.
             fs::create_symlink("real/target.reg", dir / "link1.reg");
             fs::create_symlink("link1.reg", dir / "link2.reg");
         },
         "$EXPORT link2.reg",
         [&](const ToolRun&) {
             EXPECT_TRUE(S_ISLNK(status_of(dir / "link2.reg").st_mode));
             EXPECT_TRUE(S_ISLNK(status_of(dir / "link1.reg").st_mode));
             holds_export(dir / "real" / "target.reg");
         }},
        {"a dangling symbolic link gets its target made", [&] { fs::create_symlink("made.reg", dir / "dangling.reg"); },
         "$EXPORT dangling.reg",
         [&](const ToolRun&) {
             // The link stays a link, and the missing file it names is created holding the export.
             EXPECT_TRUE(S_ISLNK(status_of(dir / "dangling.reg").st_mode));
             holds_export(dir / "made.reg");
         }},
        {"a FIFO is written into", [&] { ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0); },
         "timeout 20 cat fifo > from-fifo.reg & $EXPORT fifo; status=$?; wait; exit $status",
         [&](const ToolRun&) {
             // In this case's script, cat drains the FIFO in the background, and the script keeps
             // the export's status and waits for cat before exiting with it.
             EXPECT_TRUE(S_ISFIFO(status_of(dir / "fifo").st_mode));
             holds_export(dir / "from-fifo.reg");
         }},
        {"/dev/stdout is written into", [] {}, "$EXPORT to-stdout",
         [&](const ToolRun& run) { EXPECT_TRUE(run.out == slurp(expected)); }},
        {"/dev/stdout appended to stays appended to", [&] { spit(dir / "log", "earlier\n"); },
         "$EXPORT to-stdout >> log",
         [&](const ToolRun&) { EXPECT_TRUE(slurp(dir / "log") == "earlier\n" + slurp(expected)); }},
        {"a process substitution is written into", [] {},
         "$EXPORT >(cat > substituted.reg); status=$?; wait $!; exit $status",
         [&](const ToolRun&) { holds_export(dir / "substituted.reg"); }},
        {"a character device is written into",
         [&] {
             if (root) {  // a device of our own, so that no fault can harm the system's
                 ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             } else {
                 fs::create_symlink("/dev/null", dir / "null");
             }
         },
         "$EXPORT null", [&](const ToolRun&) { EXPECT_TRUE(S_ISCHR(status_of(fs::canonical(dir / "null")).st_mode)); }},
    };
    // The words before the file name, substituted for $EXPORT in each script. 7 is the length of
    // "$EXPORT", which each script holds once.
    const std::string words = tool({"export", key});
    for (const auto& destination : destinations) {
        SCOPED_TRACE(destination.kind);
        destination.prepare();
        std::string script = destination.script;
        script.replace(script.find("$EXPORT"), 7, words);
        const ToolRun run = shell(script);
        EXPECT_EQ(run.status, 0) << run.err;
        // Even a successful export must print no warning.
        EXPECT_EQ(run.err, "");
        destination.check(run);
        // Checked after every case, because all cases share one directory and leftovers from an
        // earlier one would remain.
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_F(ToolFiles, AFailedExportLeavesTheDestinationAsItWas)
{
    const bool root = geteuid() == 0;
    const std::string old_contents = "old contents\n";
    // destination names the file whose old contents must survive, and is empty where there is no
    // such file. message is a part that the single stderr line must contain.
    struct Failure {
        const char* situation;
        std::function<void()> prepare;
        std::string script;  // $EXPORT: the tool's words before the file
        std::string destination;
        const char* message;
    };
    std::vector<Failure> failures = {
        {"a file in a directory the user cannot write",
         [&] {
             fs::create_directory(dir / "locked");
             spit(dir / "locked" / "file.reg", old_contents);
             // Read and search only: the old file stays readable, but no new file can be made
             // beside it.
             fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
         },
         unprivileged("env $EXPORT locked/file.reg"), "locked/file.reg",
         "cannot write locked/file.reg: cannot create a file in its directory locked: Permission denied"},
        {"a read-only file",
         [&] {
             spit(dir / "read-only.reg", old_contents);
             // Read-only to its owner. The message is checked only for Permission denied.
             fs::permissions(dir / "read-only.reg", fs::perms::owner_read);
         },
         unprivileged("env $EXPORT read-only.reg"), "read-only.reg", "Permission denied"},
        {"a disk that fills up part-way (a file size limit)", [&] { spit(dir / "limited.reg", old_contents); },
         "ulimit -f 64; $EXPORT limited.reg", "limited.reg", "File too large"},
        {"a directory", [&] { fs::create_directory(dir / "folder.reg"); }, "$EXPORT folder.reg", "", "Is a directory"},
        {"a missing directory", [] {}, "$EXPORT missing/file.reg", "", "No such file or directory"},
        {"the registry store itself", [] {}, "$EXPORT registry.db", "", "registry store itself"},
        {"the store's shared-memory file, before there is one", [] {}, "$EXPORT registry.db-shm", "",
         "it is the registry store's own -shm file"},
        {"the store's journal, through a relative path", [] {}, "mkdir sub; $EXPORT sub/../registry.db-journal", "",
         "it is the registry store's own -journal file"},
        {"the store's log of changes", [] {}, "$EXPORT registry.db-changes", "",
         "it is the registry store's own -changes file, which the registry writes"},
        {"a full device",
         [&] {
             // Root makes its own device node. Writes to it must fail with No space left on
             // device, as the expected message states.
             if (root) {
                 ASSERT_EQ(mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
             } else {
                 fs::create_symlink("/dev/full", dir / "full");
             }
         },
         "$EXPORT full", "", "No space left on device"},
    };
    if (root) {
        // Root without the capability that lets it ignore sticky bits: it can
        // give the new file the old one's owner, but not rename it over that
        // file in a sticky directory of another user.
        failures.push_back({"another's file in another's sticky directory",
                            [&] {
                                // The file belongs to another user and is writable by all. The
                                // directory is that user's, with mode 0777 plus the sticky bit, so
                                // the user may write the file but not rename anything over it.
                                fs::create_directory(dir / "sticky");
                                spit(dir / "sticky" / "file.reg", old_contents);
                                ASSERT_EQ(chown((dir / "sticky" / "file.reg").c_str(), 65534, 65534), 0);
                                ASSERT_EQ(chmod((dir / "sticky" / "file.reg").c_str(), 0666), 0);
                                ASSERT_EQ(chown((dir / "sticky").c_str(), 65534, 65534), 0);
                                fs::permissions(dir / "sticky", fs::perms::all | fs::perms::sticky_bit);
                            },
                            "setpriv --bounding-set=-fowner,-dac_override,-dac_read_search env $EXPORT sticky/file.reg",
                            "sticky/file.reg",
                            "cannot write sticky/file.reg: its directory sticky is sticky, and a file owned by "
                            "another user cannot be replaced there"});
    }
    const std::string words = tool({"export", key});
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.situation);
        failure.prepare();
        // Read per case, so that no failed export may change the store by a single byte.
        const std::string store_before = slurp(store);
        std::string script = failure.script;
        script.replace(script.find("$EXPORT"), 7, words);
        const ToolRun run = shell(script);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(failure.message), std::string::npos) << run.err;
        // Exactly one line on stderr: the error and nothing else.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (!failure.destination.empty()) {
            EXPECT_EQ(slurp(dir / failure.destination), old_contents);
        }
        EXPECT_EQ(slurp(store), store_before);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    if (root) {
        // After the full-device case, the node must still be a character device and must not have
        // been replaced by a regular file.
        EXPECT_TRUE(S_ISCHR(status_of(dir / "full").st_mode));
    }
}

// A file that a replacement would not leave as it was, other than in its
// contents, is written in place: one with other names (hard links), and one
// whose owner the user cannot give a new file (another user's).
TEST_F(ToolFiles, ExportKeepsTheFilesOtherNamesAndItsOwner)
{
    const fs::path file = dir / "file.reg", other_name = dir / "other name.reg";
    spit(file, "old contents");
    // A second name for the same file. A rename over file.reg would leave other name.reg with the
    // old contents.
    fs::create_hard_link(file, other_name);
    const ino_t inode = status_of(file).st_ino;
    ok({"export", key, file.string()});
    EXPECT_TRUE(slurp(other_name) == slurp(expected));
    // The same inode, still with two links, shows the export wrote the file in place.
    EXPECT_EQ(status_of(file).st_ino, inode);
    EXPECT_EQ(status_of(file).st_nlink, 2u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    if (geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to set up";
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (shell(as_nobody + "test -x " + shell_quote(tool_path())).status != 0)
        GTEST_SKIP() << "the user nobody cannot run the tool where it was built (a private directory above it)";
    // A directory where the user nobody may make files, a file of root's
    // there that nobody may write, and a store that nobody may read.
    const fs::path shared = dir / "shared", owned = shared / "root's.reg";
    // Others may search the test directory, so nobody can reach shared. Shared itself is 0777, so
    // nobody may create files there.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    spit(owned, "old contents");
    // Mode 0606 lets others write the file, but nobody cannot give a new file root's owner, so
    // only an in-place write keeps owner and group 0.
    fs::permissions(owned,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write);
    const ino_t owned_inode = status_of(owned).st_ino;
    // Runs the export as nobody. Owner, group and inode must all stay as they were.
    const ToolRun run = shell(as_nobody + "env " + tool({"export", key, owned.string()}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(slurp(owned) == slurp(expected));
    EXPECT_EQ(status_of(owned).st_uid, 0u);
    EXPECT_EQ(status_of(owned).st_gid, 0u);
    EXPECT_EQ(status_of(owned).st_ino, owned_inode);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// What is written directly cannot be taken back, so the whole tree is
// checked first: a tree that the file cannot hold fails before a FIFO is
// opened, without waiting for a reader that never comes.
TEST_F(ToolFiles, ATreeTheFileCannotHoldFailsBeforeAFifoIsOpened)
{
    // Cyrillic name and data, which the regedit4 encoding cannot hold according to the expected
    // message about code page 1252.
    ok({"add", key + "\\Cyrillic", "--value", "Привет", "--data", "мир"});
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // No reader is ever started for the FIFO. If the tool opened it before checking the tree, it
    // would block until timeout ended it after 10 s and the status would no longer be 1.
    const ToolRun run = shell("timeout 10 env " + tool({"export", key, "fifo", "--encoding", "regedit4"}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("which code page 1252 has no character for"), std::string::npos) << run.err;
    // The message also says nothing reached the destination, and ends the single line.
    EXPECT_NE(run.err.find("; nothing was written to fifo\n"), std::string::npos) << run.err;
}

// An export ended by a signal, even one that cannot be caught, leaves the
// file it was replacing as it was, and no temporary file beside it.
TEST_F(ToolFiles, AnInterruptedExportLeavesNothingBehind)
{
    // Enough keys that the export is still under way when the signal comes.
    std::string many = "Windows Registry Editor Version 5.00\r\n";
    // 5000 keys, each with a 100-character value, make the export run long enough for the signal
    // to land while it writes.
    for (int i = 0; i < 5000; ++i)
        many += "[" + key + "\\Many\\K" + std::to_string(i) + "]\r\n\"v\"=\"" + std::string(100, 'x') + "\"\r\n";
    ASSERT_EQ(import_bytes(many).status, 0);
    // SIGKILL cannot be caught: the new file has no name until it is complete.
    const std::pair<const char*, int> signals[] = {
        {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"PIPE", SIGPIPE}, {"KILL", SIGKILL}};
    // Each signal starts again from the same old contents in big.reg.
    for (const auto& [name, number] : signals) {
        spit(dir / "big.reg", "old contents");
        const ToolRun run = shell(interrupted_while_writing(tool({"export", key, "big.reg"}), "big.reg", name));
        // A process ended by a signal leaves the shell status 128 plus the signal number; for
        // example, SIGKILL, 9, gives 137.
        EXPECT_EQ(run.status, 128 + number) << name << ": " << run.err;
        EXPECT_EQ(slurp(dir / "big.reg"), "old contents") << name;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << name;
    }
}

TEST_F(ToolFiles, AFailedWriteToStandardOutputOrErrorIsAFailure)
{
    // Output large enough to pass any buffer.
    std::string many = "Windows Registry Editor Version 5.00\r\n[" + key + "\\Many]\r\n";
    // 200 values of 500 characters give over 100000 bytes of value data to print.
    for (int i = 0; i < 200; ++i)
        many += "\"v" + std::to_string(i) + "\"=\"" + std::string(500, 'x') + "\"\r\n";
    ASSERT_EQ(import_bytes(many).status, 0);
    struct Run {
        std::string script;
        int status;
        const char* message;  // on standard error; "" for none
    };
    // >&- closes stdout, so writes fail with Bad file descriptor; <&- closes stdin, and /dev/full
    // makes writes fail for lack of space. When stderr itself is full or closed, the absent key's
    // error cannot be shown and only status 1 remains. A command that prints nothing must succeed
    // with stdout closed.
    const Run runs[] = {
        {tool({"query", key}) + " > /dev/full", 1, "cannot write standard output: No space left on device"},
        {tool({"query", key + "\\Many"}) + " > /dev/full", 1, "No space left on device"},
        {tool({"query", key}) + " >&-", 1, "cannot write standard output: Bad file descriptor"},
        {tool({"--help"}) + " > /dev/full", 1, "No space left on device"},
        {tool({"--version"}) + " >&-", 1, "Bad file descriptor"},
        {tool({"export", key, "-"}) + " > /dev/full", 1, "No space left on device"},
        {tool({"export", key, stdout_link}) + " >&-", 1, "Bad file descriptor"},
        {tool({"import", "-"}) + " <&-", 1, "cannot read standard input: Bad file descriptor"},
        {tool({"query", key + "\\Absent"}) + " 2> /dev/full", 1, ""},
        {tool({"query", key + "\\Absent"}) + " 2>&-", 1, ""},
        // Nothing to write, nothing lost.
        {tool({"add", key, "--value", "Quiet", "--data", "x", "--force"}) + " >&-", 0, ""},
        {tool({"query", key}) + " 2>&- > /dev/null", 0, ""},
    };
    for (const auto& r : runs) {
        const ToolRun run = shell(r.script);
        EXPECT_EQ(run.status, r.status) << r.script << ": " << run.err;
        // An empty message means stderr must be empty. That also holds where stderr is closed or
        // full, since nothing reaches the captured text.
        if (r.message[0] != '\0') {
            EXPECT_NE(run.err.find(r.message), std::string::npos) << r.script << ": " << run.err;
        } else {
            EXPECT_EQ(run.err, "") << r.script;
        }
    }
}

TEST_F(ToolFiles, ImportReadsFromPipesAndRefusesWhatIsNoFile)
{
    // The tree before it is deleted. Each successful import must rebuild exactly this snapshot.
    const std::string before = snapshot();
    ok({"delete", key, "--force"});
    struct Source {
        std::string script;
        int status;
        const char* message;
    };
    // A pipe, redirected stdin, /dev/stdin, a process substitution and a FIFO fed by a background
    // cat must all import. A directory and a missing file give status 1, and an empty name is a
    // usage error, status 2.
    const Source sources[] = {
        {"cat expected.reg | " + tool({"import", "-"}), 0, ""},
        {tool({"import", "-"}) + " < expected.reg", 0, ""},
        {tool({"import", "/dev/stdin"}) + " < expected.reg", 0, ""},
        {tool({"import"}) + " <(cat expected.reg)", 0, ""},
        {"mkfifo in.fifo; timeout 20 cat expected.reg > in.fifo & " + tool({"import", "in.fifo"}), 0, ""},
        {tool({"import", "."}), 1, "cannot read .: Is a directory"},
        {tool({"import", "absent.reg"}), 1, "cannot read absent.reg: No such file or directory"},
        {tool({"import", ""}), 2, "an empty file name names no file"},
    };
    for (const auto& source : sources) {
        const ToolRun run = shell(source.script);
        EXPECT_EQ(run.status, source.status) << source.script << ": " << run.err;
        // An empty message matches any stderr, since find of an empty string returns 0.
        EXPECT_NE(run.err.find(source.message), std::string::npos) << source.script << ": " << run.err;
        if (source.status == 0) {
            // Only successful sources are compared. Because every one rebuilds the same tree, the
            // snapshot must equal the one taken before the key was deleted.
            EXPECT_TRUE(snapshot() == before) << source.script;
        }
        // An import that reads a pipe or FIFO must leave no keywright-import or dot-named file
        // behind either.
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

}  // namespace
