// A process that forks after using the store: the parent and the child each
// keep every write the registry acknowledged, in whichever order they exit,
// through handles from before and after the fork.

#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/file_store_test.h"
#include "support/registry_helpers.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace keywright::testing;
namespace fs = std::filesystem;

namespace {

class StoreFork : public FileStoreTest {
protected:
    void SetUp() override
    {
        FileStoreTest::SetUp();
        // Grandchildren whose parent exits come back to this process, to be waited for.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override
    {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        FileStoreTest::TearDown();
    }

    // In a process about to fork: opens the store and writes "written before
    // the fork" in HKCU\Daemon, whose handle it leaves in `key`.
    bool use_store_before_fork(HKEY& key) const
    {
        return keywright::registry::use_store(path) == ERROR_SUCCESS &&
               RegCreateKeyA(HKEY_CURRENT_USER, "Daemon", &key) == ERROR_SUCCESS &&
               set_text(key, "written before the fork", "x") == ERROR_SUCCESS;
    }

    // The values of HKCU\Daemon, read by a process that never used the store before.
    std::vector<std::string> values_seen_afresh()
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t reader = spawn_on_store(path, [&] {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Daemon", 0, KEY_READ, &key) != ERROR_SUCCESS)
                return false;
            std::string names;
            for (const std::string& name : value_names(key))
                names += name + "\n";
            return write(fds[1], names.data(), names.size()) == static_cast<ssize_t>(names.size());
        });
        close(fds[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(fds[0]);
        EXPECT_EQ(wait_for(reader, std::chrono::seconds(30)), 0);
        std::vector<std::string> names;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            names.push_back(text.substr(start, end - start));
        return names;
    }
};

// The usual way a daemon starts: the program uses the registry, forks, and
// one side goes on after the other has exited.
TEST_F(StoreFork, BothSidesKeepTheirWritesWhicheverExitsFirst)
{
    struct ForkCase {
        const char* situation;
        bool parent_exits_first;
    };
    for (const ForkCase& c : {ForkCase{"parent exits first", true}, ForkCase{"child exits first", false}}) {
        fs::remove(path);
        int child_pid_pipe[2], gate[2];
        ASSERT_EQ(pipe(child_pid_pipe), 0);
        ASSERT_EQ(pipe(gate), 0);
        const pid_t program = fork();
        if (program == 0) {
            HKEY before = nullptr;
            if (!use_store_before_fork(before))
                _exit(1);
            const pid_t child = fork();
            if (child == 0) {
                // The side that goes on waits until the other has exited
                // (the gate's write end closes with it).
                char byte = 0;
                close(gate[1]);
                if (!c.parent_exits_first && read(gate[0], &byte, 1) != 0)
                    _exit(2);
                if (c.parent_exits_first) {
                    while (getppid() == program)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                HKEY after = nullptr;
                const bool ok =
                    set_text(before, "child, handle from before the fork", "x") == ERROR_SUCCESS &&
                    RegOpenKeyExA(HKEY_CURRENT_USER, "Daemon", 0, KEY_ALL_ACCESS, &after) == ERROR_SUCCESS &&
                    set_text(after, "child, handle from after the fork", "x") == ERROR_SUCCESS;
                _exit(ok ? 0 : 3);
            }
            if (write(child_pid_pipe[1], &child, sizeof child) != sizeof child)
                _exit(4);
            HKEY after = nullptr;
            bool ok = set_text(before, "parent, handle from before the fork", "x") == ERROR_SUCCESS &&
                      RegOpenKeyExA(HKEY_CURRENT_USER, "Daemon", 0, KEY_ALL_ACCESS, &after) == ERROR_SUCCESS &&
                      set_text(after, "parent, handle from after the fork", "x") == ERROR_SUCCESS;
            if (!c.parent_exits_first) {
                close(gate[1]);  // lets the child go on, and waits until it is gone
                int status = 0;
                ok = ok && waitpid(child, &status, 0) == child && exit_status(status) == 0;
                ok = ok && set_text(after, "parent, after the child exited", "x") == ERROR_SUCCESS;
            }
            std::exit(ok ? 0 : 5);  // a normal exit: the store is closed as programs close it
        }
        close(gate[0]);
        close(gate[1]);
        close(child_pid_pipe[1]);
        pid_t child = 0;
        ASSERT_EQ(read(child_pid_pipe[0], &child, sizeof child), static_cast<ssize_t>(sizeof child)) << c.situation;
        close(child_pid_pipe[0]);
        EXPECT_EQ(wait_for(program, std::chrono::seconds(30)), 0) << c.situation;
        if (c.parent_exits_first) {
            EXPECT_EQ(wait_for(child, std::chrono::seconds(30)), 0) << c.situation;
        }

        std::vector<std::string> expected = {"child, handle from after the fork", "child, handle from before the fork",
                                             "parent, handle from after the fork",
                                             "parent, handle from before the fork", "written before the fork"};
        if (!c.parent_exits_first)
            expected.insert(expected.begin() + 2, "parent, after the child exited");
        EXPECT_EQ(values_seen_afresh(), expected) << c.situation;
    }
}

// A fork taken while another thread is inside a registry call leaves the
// child a service that works.
// A fork while another thread is inside a call (a write, a read, or one of
// the maintenance calls, each with SQLite's locks and ours taken): the child
// can use the store at once.
TEST_F(StoreFork, ForkWhileAnotherThreadIsInACall)
{
    if (!allocator_survives_fork_beside_threads())
        GTEST_SKIP() << "the sanitizer's allocator hangs children forked beside a busy thread";
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Daemon");
    const std::string store = path;
    struct BusyCase {
        const char* doing;
        std::function<void(int)> step;
    };
    const BusyCase cases[] = {
        {"writing and reading",
         [&](int i) {
             set_text(key, "busy", std::to_string(i));
             read_value(key, "busy");
         }},
        {"checking the store",
         [&](int) {
             std::vector<std::string> problems;
             std::string error;
             keywright::registry::check_store(store, problems, error);
         }},
        {"reading the store's information",
         [&](int) {
             keywright::registry::StoreInfo info;
             std::string error;
             keywright::registry::store_info(store, info, error);
         }},
    };
    int children = 0;
    for (const auto& c : cases) {
        std::atomic<bool> stop{false};
        std::thread busy([&] {
            for (int i = 0; !stop; ++i)
                c.step(i);
        });
        int stuck = 0;
        for (int round = 0; round < 40; ++round, ++children) {
            const pid_t child = run_in_child([children] {
                HKEY own = nullptr;
                return RegCreateKeyA(HKEY_CURRENT_USER, "Daemon", &own) == ERROR_SUCCESS &&
                       set_text(own, ("child " + std::to_string(children)).c_str(), "x") == ERROR_SUCCESS;
            });
            if (wait_for(child, std::chrono::seconds(10)) != 0) {
                ++stuck;
                break;
            }
        }
        stop = true;
        busy.join();
        EXPECT_EQ(stuck, 0) << "children that hung or failed, forked beside a thread " << c.doing;
    }
    EXPECT_EQ(value_names(key).size(), static_cast<std::size_t>(children) + 1);
}

// A fork while a batch is open: the batch stays the parent's, whole; the child
// is told that it cannot use the store it inherited, however it names it
// again, and may use any other store.
TEST_F(StoreFork, ForkInsideABatch)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Daemon");
    ASSERT_EQ(keywright::registry::begin_batch(), ERROR_SUCCESS);
    ASSERT_EQ(set_text(key, "first of the batch", "x"), ERROR_SUCCESS);
    const std::string link = path + ".link", other = path + ".other";
    fs::create_symlink(path, link);
    const pid_t child = run_in_child([&] {
        HKEY own = nullptr;
        const LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, "Daemon", 0, KEY_READ, &own);
        const bool refused = status == ERROR_REGISTRY_IO_FAILED && !keywright::registry::store_error().empty();
        // The batch this thread began in the parent is lost with the store it
        // was on, and ended once another store is in use.
        return refused && keywright::registry::use_store(link) == ERROR_REGISTRY_IO_FAILED &&
               keywright::registry::use_store(other) == ERROR_SUCCESS &&
               keywright::registry::end_batch(false) == ERROR_SUCCESS &&
               set_text(create_key(HKEY_CURRENT_USER, "Child"), "own store", "x") == ERROR_SUCCESS;
    });
    EXPECT_EQ(wait_for(child, std::chrono::seconds(20)), 0);
    ASSERT_EQ(set_text(key, "second of the batch", "x"), ERROR_SUCCESS);
    ASSERT_EQ(keywright::registry::end_batch(true), ERROR_SUCCESS);
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    EXPECT_EQ(values_seen_afresh(), (std::vector<std::string>{"first of the batch", "second of the batch"}));
}

// A child that inherited a connection gives it up without folding or
// deleting the WAL: after its parent has gone, the WAL may hold the commits
// of a writer that was killed before it could fold them in.
TEST_F(StoreFork, AnInheritedConnectionLeavesOtherWritersCommits)
{
    for (const bool child_calls : {false, true}) {
        const char* situation = child_calls ? "the child makes a call" : "the child exits without a call";
        fs::remove(path);
        int child_pid_pipe[2], gate[2];
        ASSERT_EQ(pipe(child_pid_pipe), 0);
        ASSERT_EQ(pipe(gate), 0);
        const pid_t program = fork();
        if (program == 0) {
            HKEY key = nullptr;
            if (!use_store_before_fork(key))
                _exit(1);
            const pid_t child = fork();
            if (child == 0) {
                close(gate[1]);
                char byte = 0;
                if (read(gate[0], &byte, 1) != 1)
                    _exit(2);
                if (child_calls && set_text(key, "written by the child", "x") != ERROR_SUCCESS)
                    _exit(3);
                std::exit(0);  // a normal exit: the inherited store is closed
            }
            if (write(child_pid_pipe[1], &child, sizeof child) != sizeof child)
                _exit(4);
            std::exit(0);  // the last user of the store: its WAL is folded and removed
        }
        close(child_pid_pipe[1]);
        close(gate[0]);
        pid_t child = 0;
        ASSERT_EQ(read(child_pid_pipe[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        close(child_pid_pipe[0]);
        ASSERT_EQ(wait_for(program, std::chrono::seconds(30)), 0) << situation;

        // Another writer commits and is killed, leaving its commit in the WAL.
        int acknowledged[2];
        ASSERT_EQ(pipe(acknowledged), 0);
        const pid_t writer = spawn_on_store(path, [&] {
            HKEY key = nullptr;
            char byte = 1;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Daemon", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS ||
                set_text(key, "acknowledged to a killed writer", "x") != ERROR_SUCCESS ||
                write(acknowledged[1], &byte, 1) != 1)
                return false;
            pause();
            return true;
        });
        char byte = 0;
        ASSERT_EQ(read(acknowledged[0], &byte, 1), 1) << situation;
        kill(writer, SIGKILL);
        wait_for(writer);
        close(acknowledged[0]);
        close(acknowledged[1]);

        ASSERT_EQ(write(gate[1], &byte, 1), 1);
        close(gate[1]);
        EXPECT_EQ(wait_for(child, std::chrono::seconds(30)), 0) << situation;
        std::vector<std::string> expected = {"acknowledged to a killed writer", "written before the fork"};
        if (child_calls)
            expected.push_back("written by the child");
        EXPECT_EQ(values_seen_afresh(), expected) << situation;
    }
}

// A daemon changes its directory after it forks: a store named by a relative
// path stays the same file.
TEST_F(StoreFork, ARelativeStorePathSurvivesChdir)
{
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    ASSERT_EQ(keywright::registry::use_store("relative.db"), ERROR_SUCCESS);
    fs::current_path(before);
    HKEY key = create_key(HKEY_CURRENT_USER, "Daemon");
    const pid_t child = run_in_child([key] {
        return chdir("/") == 0 && setsid() >= 0 && set_text(key, "written after chdir", "x") == ERROR_SUCCESS;
    });
    EXPECT_EQ(wait_for(child, std::chrono::seconds(30)), 0);
    EXPECT_FALSE(fs::exists("/relative.db"));
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    path = (dir / "relative.db").string();
    EXPECT_EQ(values_seen_afresh(), std::vector<std::string>{"written after chdir"});
}

}  // namespace
