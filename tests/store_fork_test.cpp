// A process that forks after using the store: the parent and the child each
// keep every write the registry acknowledged, in whichever order they exit,
// through handles from before and after the fork.

#include "child_process.h"
#include "file_store_test.h"
#include "posix/registry_store.h"
#include "registry_test_support.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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
            if (keywright::registry::use_store(path) != ERROR_SUCCESS ||
                RegCreateKeyA(HKEY_CURRENT_USER, "Daemon", &before) != ERROR_SUCCESS ||
                set_text(before, "written before the fork", "x") != ERROR_SUCCESS)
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
TEST_F(StoreFork, ForkWhileAnotherThreadIsInACall)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Daemon");
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        for (int i = 0; !stop; ++i) {
            set_text(key, "busy", std::to_string(i));
            read_value(key, "busy");
        }
    });
    int stuck = 0;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            HKEY own = nullptr;
            const bool ok = RegCreateKeyA(HKEY_CURRENT_USER, "Daemon", &own) == ERROR_SUCCESS &&
                            set_text(own, ("child " + std::to_string(round)).c_str(), "x") == ERROR_SUCCESS;
            _exit(ok ? 0 : 1);
        }
        if (wait_for(child, std::chrono::seconds(10)) != 0) {
            ++stuck;
            break;
        }
    }
    stop = true;
    busy.join();
    EXPECT_EQ(stuck, 0) << "children that hung or failed";
    EXPECT_EQ(value_names(key).size(), 41u);
}

// A fork while a batch is open: the batch stays the parent's, whole; the child
// is told that it cannot use the store it inherited.
TEST_F(StoreFork, ForkInsideABatch)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Daemon");
    ASSERT_EQ(keywright::registry::begin_batch(), ERROR_SUCCESS);
    ASSERT_EQ(set_text(key, "first of the batch", "x"), ERROR_SUCCESS);
    const pid_t child = fork();
    if (child == 0) {
        HKEY own = nullptr;
        const LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, "Daemon", 0, KEY_READ, &own);
        _exit(status == ERROR_REGISTRY_IO_FAILED && !keywright::registry::store_error().empty() ? 0 : 1);
    }
    EXPECT_EQ(wait_for(child, std::chrono::seconds(20)), 0);
    ASSERT_EQ(set_text(key, "second of the batch", "x"), ERROR_SUCCESS);
    ASSERT_EQ(keywright::registry::end_batch(true), ERROR_SUCCESS);
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    EXPECT_EQ(values_seen_afresh(), (std::vector<std::string>{"first of the batch", "second of the batch"}));
}

}  // namespace
