// Watches on keys (watch_key and RegNotifyChangeKeyValue) on a store file:
// another process's commits wake them, nothing committed after arming is
// missed, a deleted key or a switched store ends them, a synchronous wait
// ends when another thread closes its handle, and a forked child's watches
// are its own.
//
// A watch that must stay quiet is asked after a second watch, armed later on
// another key, has fired for a change made after the first: the service
// looks at its watches in the order they were armed, each time a commit is
// heard, so the first one's answer is known by then.

#include "keywright/key.h"
#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/file_store_test.h"
#include "support/registry_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace keywright::testing;
using keywright::registry::end_key_watch;
using keywright::registry::rearm_key_watch;
using keywright::registry::watch_key;

namespace {

// How long a test waits for a watch that must fire before it fails: a guard
// against hanging, far above any real delay.
constexpr int patience_ms = 20000;

bool readable(int descriptor, int wait_ms = 0)
{
    pollfd ready{descriptor, POLLIN, 0};
    return ::poll(&ready, 1, wait_ms) == 1;
}

// A watch that ends itself.
class Watch {
public:
    Watch(HKEY key, bool subtree, DWORD filter) { status_ = watch_key(key, subtree, filter, descriptor_); }
    ~Watch()
    {
        if (status_ == ERROR_SUCCESS)
            end_key_watch(descriptor_);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    LONG status() const { return status_; }
    int descriptor() const { return descriptor_; }

private:
    LONG status_ = ERROR_SUCCESS;
    int descriptor_ = -1;
};

// Runs `body` on HKCU\<path> of the store in use.
bool on(const std::string& path, const std::function<bool(HKEY)>& body)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
    const bool done = body(key);
    RegCloseKey(key);
    return done;
}

bool make_subkey(HKEY parent, const char* path)
{
    HKEY key = nullptr;
    const LONG status = RegCreateKeyA(parent, path, &key);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// HKCU\<path>: the subkeys Existing and Child\Grand, a value in Child, and
// the values same and gone.
void make_fixture(const std::string& path)
{
    on("", [&](HKEY root) { return make_subkey(root, (path + "\\Existing").c_str()); });
    on("", [&](HKEY root) { return make_subkey(root, (path + "\\Child\\Grand").c_str()); });
    on(path + "\\Child", [](HKEY key) { return set_text(key, "deep", "a") == ERROR_SUCCESS; });
    on(path, [](HKEY key) { return set_text(key, "same", "x") == ERROR_SUCCESS && set_text(key, "gone", "x") == 0; });
}

class KeyWatch : public FileStoreTest {
protected:
    void SetUp() override
    {
        FileStoreTest::SetUp();
        ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
        make_fixture("Watched");
        watched = open_key(HKEY_CURRENT_USER, "Watched", KEY_NOTIFY);
        sentinel = create_key(HKEY_CURRENT_USER, "Sentinel");
    }
    void TearDown() override
    {
        RegCloseKey(watched);
        RegCloseKey(sentinel);
        FileStoreTest::TearDown();
    }

    // Whether `watch` fired for what was committed before this call: a watch
    // on the sentinel key, armed after it, is made to fire and waited for.
    bool fired_by_now(const Watch& watch)
    {
        const Watch after(sentinel, false, REG_NOTIFY_CHANGE_LAST_SET);
        EXPECT_EQ(set_text(sentinel, "tick", std::to_string(++ticks)), ERROR_SUCCESS);
        EXPECT_TRUE(readable(after.descriptor(), patience_ms));
        return readable(watch.descriptor());
    }

    // Runs `change` in another process on the store, and waits for it.
    void in_another_process(const std::function<bool()>& change) const
    {
        ASSERT_EQ(wait_for(spawn_on_store(path, change)), 0);
    }

    HKEY watched = nullptr;
    HKEY sentinel = nullptr;
    int ticks = 0;
};

struct FilterCase {
    const char* change;
    std::function<bool(const std::string& watched)> make;
    DWORD fires_alone;    // the filters a watch of the key alone fires for
    DWORD fires_subtree;  // and one of its subtree
};

constexpr DWORD name = REG_NOTIFY_CHANGE_NAME;
constexpr DWORD last_set = REG_NOTIFY_CHANGE_LAST_SET;

const FilterCase filter_cases[] = {
    {"subkey added", [](const std::string& w) { return on(w, [](HKEY k) { return make_subkey(k, "New"); }); }, name,
     name},
    {"subkey deleted",
     [](const std::string& w) { return on(w, [](HKEY k) { return RegDeleteKeyA(k, "Existing") == 0; }); }, name, name},
    {"existing subkey created again",
     [](const std::string& w) { return on(w, [](HKEY k) { return make_subkey(k, "Existing"); }); }, 0, 0},
    {"value added", [](const std::string& w) { return on(w, [](HKEY k) { return set_text(k, "new", "y") == 0; }); },
     last_set, last_set},
    {"value set to other data",
     [](const std::string& w) { return on(w, [](HKEY k) { return set_text(k, "same", "y") == 0; }); }, last_set,
     last_set},
    {"value set to the same data",
     [](const std::string& w) { return on(w, [](HKEY k) { return set_text(k, "same", "x") == 0; }); }, 0, 0},
    {"value set to the same data as another type",
     [](const std::string& w) { return on(w, [](HKEY k) {
                                    return set_bytes(k, "same", REG_BINARY, {"x", 2}) == 0;
                                }); },
     last_set, last_set},
    {"value deleted",
     [](const std::string& w) { return on(w, [](HKEY k) { return RegDeleteValueA(k, "gone") == 0; }); }, last_set,
     last_set},
    {"value set one level deeper",
     [](const std::string& w) { return on(w + "\\Child", [](HKEY k) { return set_text(k, "deep", "b") == 0; }); }, 0,
     last_set},
    {"subkey added two levels deeper",
     [](const std::string& w) { return on(w + "\\Child\\Grand", [](HKEY k) { return make_subkey(k, "Leaf"); }); }, 0,
     name},
    {"value added to a new subkey",
     [](const std::string& w) {
         return on(w, [](HKEY k) { return make_subkey(k, "Made"); }) &&
                on(w + "\\Made", [](HKEY k) { return set_text(k, "v", "1") == 0; });
     },
     name, name | last_set},
    {"subkey with a value deleted",
     [](const std::string& w) {
         return on(w + "\\Child", [](HKEY k) { return RegDeleteKeyA(k, "Grand") == 0; }) &&
                on(w, [](HKEY k) { return RegDeleteKeyA(k, "Child") == 0; });
     },
     name, name},
};

// Each case on a key of its own, changed by this process: its commits are
// heard as another process's are.
TEST_F(KeyWatch, EachChangeFiresTheFiltersTheWindowsRegistryFires)
{
    int made = 0;
    for (const FilterCase& c : filter_cases) {
        for (const bool subtree : {false, true}) {
            for (DWORD filter = REG_NOTIFY_CHANGE_NAME; filter <= REG_NOTIFY_CHANGE_SECURITY; filter <<= 1) {
                SCOPED_TRACE(std::string(c.change) + (subtree ? ", subtree" : ", key alone") + ", filter " +
                             std::to_string(filter));
                const std::string key_path = "Case" + std::to_string(++made);
                make_fixture(key_path);
                HKEY key = open_key(HKEY_CURRENT_USER, key_path.c_str(), KEY_NOTIFY);
                {
                    const Watch watch(key, subtree, filter);
                    ASSERT_EQ(watch.status(), ERROR_SUCCESS);
                    ASSERT_TRUE(c.make(key_path));
                    EXPECT_EQ(fired_by_now(watch), ((subtree ? c.fires_subtree : c.fires_alone) & filter) != 0);
                }
                RegCloseKey(key);
            }
        }
    }
}

// The first question after the longest value and subkey were deleted writes
// the lengths it measured into the key row: a commit that changes nothing a
// watch compares, so no watch wakes.
TEST_F(KeyWatch, QuestionThatKeepsTheKeysMeasuresWakesNoWatch)
{
    ASSERT_TRUE(on("Watched", [](HKEY key) {
        return RegDeleteValueA(key, "gone") == ERROR_SUCCESS && RegDeleteKeyA(key, "Existing") == ERROR_SUCCESS;
    }));
    const Watch alone(watched, false, name | last_set), subtree(watched, true, name | last_set);
    ASSERT_EQ(alone.status(), ERROR_SUCCESS);
    ASSERT_EQ(subtree.status(), ERROR_SUCCESS);
    DWORD longest_subkey = 0, values = 0;
    EXPECT_EQ(RegQueryInfoKeyA(watched, nullptr, nullptr, nullptr, nullptr, &longest_subkey, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(longest_subkey, 5u);
    EXPECT_EQ(values, 1u);
    EXPECT_FALSE(fired_by_now(alone));
    EXPECT_FALSE(fired_by_now(subtree));
}

TEST_F(KeyWatch, AnotherProcessChangeWakesTheWatch)
{
    const Watch watch(watched, false, REG_NOTIFY_CHANGE_LAST_SET);
    ASSERT_EQ(watch.status(), ERROR_SUCCESS);
    const pid_t writer = spawn_on_store(path, [] {
        return on("Watched", [](HKEY key) { return set_text(key, "from the child", "1") == ERROR_SUCCESS; });
    });
    EXPECT_TRUE(readable(watch.descriptor(), patience_ms));
    EXPECT_EQ(wait_for(writer), 0);
    EXPECT_EQ(rearm_key_watch(watch.descriptor()), ERROR_SUCCESS);
    EXPECT_FALSE(readable(watch.descriptor()));
    HKEY key = open_key(HKEY_CURRENT_USER, "Watched", KEY_READ);
    EXPECT_EQ(read_value(key, "from the child"), std::string("1", 2));
    RegCloseKey(key);
}

// A change committed after arming (or re-arming) and before anyone waits is
// there when the wait begins, however late.
TEST_F(KeyWatch, ChangeBeforeTheWaitIsNotLost)
{
    const Watch watch(watched, false, REG_NOTIFY_CHANGE_NAME);
    in_another_process([] { return on("Watched", [](HKEY key) { return make_subkey(key, "First"); }); });
    EXPECT_TRUE(readable(watch.descriptor(), patience_ms));
    ASSERT_EQ(rearm_key_watch(watch.descriptor()), ERROR_SUCCESS);
    in_another_process([] { return on("Watched", [](HKEY key) { return make_subkey(key, "Second"); }); });
    EXPECT_TRUE(readable(watch.descriptor(), patience_ms));
}

// The watch ends, whatever its filter: it stays readable and says why.
TEST_F(KeyWatch, DeletedKeyEndsTheWatch)
{
    const Watch watch(watched, false, REG_NOTIFY_CHANGE_LAST_SET);
    in_another_process([] {
        return on("Watched\\Child", [](HKEY key) { return RegDeleteKeyA(key, "Grand") == 0; }) &&
               on("Watched",
                  [](HKEY key) { return RegDeleteKeyA(key, "Child") == 0 && RegDeleteKeyA(key, "Existing") == 0; }) &&
               on("", [](HKEY root) { return RegDeleteKeyA(root, "Watched") == 0; });
    });
    EXPECT_TRUE(readable(watch.descriptor(), patience_ms));
    EXPECT_EQ(rearm_key_watch(watch.descriptor()), ERROR_KEY_DELETED);
    EXPECT_TRUE(readable(watch.descriptor()));
    EXPECT_EQ(rearm_key_watch(watch.descriptor()), ERROR_KEY_DELETED);
    // Arming on the deleted key answers so at once.
    int descriptor = -1;
    EXPECT_EQ(watch_key(watched, false, REG_NOTIFY_CHANGE_NAME, descriptor), ERROR_KEY_DELETED);
    EXPECT_EQ(RegNotifyChangeKeyValue(watched, 0, REG_NOTIFY_CHANGE_NAME, nullptr, 0), ERROR_KEY_DELETED);
}

TEST_F(KeyWatch, EndedWatchIsNoLongerOne)
{
    int descriptor = -1;
    ASSERT_EQ(watch_key(watched, true, REG_NOTIFY_CHANGE_NAME, descriptor), ERROR_SUCCESS);
    EXPECT_EQ(end_key_watch(descriptor), ERROR_SUCCESS);
    EXPECT_EQ(end_key_watch(descriptor), ERROR_INVALID_HANDLE);
    EXPECT_EQ(rearm_key_watch(descriptor), ERROR_INVALID_HANDLE);
}

// A caller that closes a watch's descriptor itself, instead of ending the
// watch, never has the service write to the file that takes its number.
TEST_F(KeyWatch, ADescriptorClosedByMistakeIsNeverWrittenTo)
{
    int descriptor = -1;
    ASSERT_EQ(watch_key(watched, false, REG_NOTIFY_CHANGE_LAST_SET, descriptor), ERROR_SUCCESS);
    ASSERT_EQ(close(descriptor), 0);
    const std::string victim = (dir / "victim").string();
    const int file = open(victim.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_EQ(file, descriptor) << "the system gave the file another number";
    const HKEY writer = open_key(HKEY_CURRENT_USER, "Watched", KEY_SET_VALUE);
    ASSERT_EQ(set_text(writer, "changed", "yes"), ERROR_SUCCESS);
    RegCloseKey(writer);
    const Watch after(sentinel, false, REG_NOTIFY_CHANGE_LAST_SET);  // the change has been looked at
    ASSERT_EQ(set_text(sentinel, "tick", "1"), ERROR_SUCCESS);
    EXPECT_TRUE(readable(after.descriptor(), patience_ms));
    EXPECT_EQ(rearm_key_watch(file), ERROR_INVALID_HANDLE);
    EXPECT_EQ(end_key_watch(file), ERROR_INVALID_HANDLE);
    struct stat status {};
    ASSERT_EQ(fstat(file, &status), 0) << "the file was closed by the service";
    EXPECT_EQ(status.st_size, 0);
    close(file);
}

TEST_F(KeyWatch, SwitchingTheStoreEndsTheWatches)
{
    const Watch watch(watched, false, REG_NOTIFY_CHANGE_NAME);
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    EXPECT_TRUE(readable(watch.descriptor()));
    EXPECT_EQ(rearm_key_watch(watch.descriptor()), ERROR_INVALID_HANDLE);
}

// The synchronous form returns once another process has changed the key: the
// child sets values until the parent is done waiting (it closes the pipe).
TEST_F(KeyWatch, SynchronousWaitReturnsAtAnotherProcessChange)
{
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t writer = spawn_on_store(path, [&done] {
        close(done[1]);
        for (int n = 0;; ++n) {
            pollfd closed{done[0], POLLIN, 0};
            if (::poll(&closed, 1, 20) == 1)
                return true;
            if (!on("Watched", [n](HKEY key) { return set_text(key, "counter", std::to_string(n)) == 0; }))
                return false;
        }
    });
    close(done[0]);
    EXPECT_EQ(RegNotifyChangeKeyValue(watched, 0, REG_NOTIFY_CHANGE_LAST_SET, nullptr, 0), ERROR_SUCCESS);
    close(done[1]);
    EXPECT_EQ(wait_for(writer), 0);
}

// RegNotifyChangeKeyValue's synchronous form on a thread of its own.
class SynchronousWait {
public:
    SynchronousWait(HKEY key, bool subtree, DWORD filter)
        : status_(std::async(std::launch::async,
                             [=] { return RegNotifyChangeKeyValue(key, subtree ? 1 : 0, filter, nullptr, 0); }))
    {
    }
    bool returned(int wait_ms)
    {
        return status_.wait_for(std::chrono::milliseconds(wait_ms)) == std::future_status::ready;
    }
    // Whether it returned within the patience. If not, switching the store
    // ends it (and every watch), so that the test fails rather than hangs.
    bool returned_in_time()
    {
        if (returned(patience_ms))
            return true;
        keywright::registry::use_store(":memory:");
        return false;
    }
    LONG status() { return status_.get(); }

private:
    std::future<LONG> status_;
};

// The eventfds this process has open: a watch has two (the caller's and the
// service's), so a wait has begun once they are there, and has freed its
// watch once they are gone.
int open_eventfds()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[eventfd]")
            ++count;
    }
    return count;
}

bool wait_for_eventfds(int count)
{
    for (int waited = 0; waited < patience_ms; waited += 5) {
        if (open_eventfds() == count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void delete_tree(const char* path)
{
    std::error_code error;
    keywright::key_view(HKEY_CURRENT_USER).delete_tree(path, error);
    EXPECT_FALSE(error) << path;
}

struct WaitEnding {
    const char* what;
    const char* watched;
    bool subtree;
    DWORD filter;
    bool closes;  // the test's thread closes the waited handle; else it deletes `deleted`
    const char* deleted;
};

// What ends a wait on another thread, as in the Windows registry (measured
// under wine64: each returns ERROR_SUCCESS within a few milliseconds). The
// last one the Windows registry waits on for ever; here a deleted key ends
// any watch.
const WaitEnding wait_endings[] = {
    {"the waited handle closed", "Watched", false, name, true, nullptr},
    {"the waited handle closed, subtree", "Watched", true, name | last_set, true, nullptr},
    {"the watched key deleted", "Watched\\Child", false, name, false, "Watched\\Child"},
    {"the watched key's parent deleted, subtree", "Watched\\Child", true, name, false, "Watched"},
    {"the watched key deleted, last-set filter", "Watched\\Child", false, last_set, false, "Watched\\Child"},
};

// The wait returns with ERROR_SUCCESS and frees its watch; the handle it
// waited on is closed once.
TEST_F(KeyWatch, SynchronousWaitEndsWhenAnotherThreadClosesOrDeletes)
{
    const Watch listening(sentinel, false, name);  // the listener's own descriptors are open before the count
    const int idle = open_eventfds();
    for (const WaitEnding& ending : wait_endings) {
        SCOPED_TRACE(ending.what);
        make_fixture("Watched");
        HKEY key = open_key(HKEY_CURRENT_USER, ending.watched, KEY_NOTIFY);
        SynchronousWait wait(key, ending.subtree, ending.filter);
        ASSERT_TRUE(wait_for_eventfds(idle + 2));
        if (ending.closes)
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        else
            delete_tree(ending.deleted);
        ASSERT_TRUE(wait.returned_in_time());
        EXPECT_EQ(wait.status(), ERROR_SUCCESS);
        EXPECT_TRUE(wait_for_eventfds(idle));
        EXPECT_EQ(RegCloseKey(key), ending.closes ? ERROR_INVALID_HANDLE : ERROR_SUCCESS);
    }
}

// Closing another handle to the same key ends no wait.
TEST_F(KeyWatch, SynchronousWaitGoesOnWhenAnotherHandleToItsKeyCloses)
{
    const Watch listening(sentinel, false, name);
    const int idle = open_eventfds();
    HKEY other = open_key(HKEY_CURRENT_USER, "Watched", KEY_NOTIFY);
    SynchronousWait wait(watched, false, last_set);
    ASSERT_TRUE(wait_for_eventfds(idle + 2));
    EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
    EXPECT_FALSE(wait.returned(100));
    ASSERT_TRUE(on("Watched", [](HKEY key) { return set_text(key, "changed", "1") == 0; }));
    ASSERT_TRUE(wait.returned_in_time());
    EXPECT_EQ(wait.status(), ERROR_SUCCESS);
}

// A close that comes at any moment of the wait (before it, while it arms,
// while it waits), racing a change: the wait always returns, and nothing of
// it stays (the sanitizer build finds any use of a watch freed).
TEST_F(KeyWatch, CloseRacingAChangeEndsTheWait)
{
    const Watch listening(sentinel, false, name);
    const int idle = open_eventfds();
    for (int round = 0; round < 200; ++round) {
        HKEY key = open_key(HKEY_CURRENT_USER, "Watched", KEY_NOTIFY);
        SynchronousWait wait(key, round % 2 == 1, name | last_set);
        std::thread writer([round] {
            on("Watched", [round](HKEY changed) { return set_text(changed, "n", std::to_string(round)) == 0; });
        });
        if (round % 3 != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(round * 20));
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        writer.join();
        ASSERT_TRUE(wait.returned_in_time()) << "round " << round;
        const LONG status = wait.status();
        // Closed before the wait found the handle: ERROR_INVALID_HANDLE, as in the Windows registry.
        EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_INVALID_HANDLE) << "round " << round << ": " << status;
    }
    EXPECT_TRUE(wait_for_eventfds(idle));
}

TEST_F(KeyWatch, AsynchronousFormHasNoEventsHere)
{
    int event = 0;
    EXPECT_EQ(RegNotifyChangeKeyValue(watched, 0, REG_NOTIFY_CHANGE_NAME, &event, 1), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RegNotifyChangeKeyValue(watched, 0, REG_NOTIFY_CHANGE_NAME, nullptr, 1), ERROR_INVALID_HANDLE);
    HKEY reading = open_key(HKEY_CURRENT_USER, "Watched", KEY_QUERY_VALUE);
    EXPECT_EQ(RegNotifyChangeKeyValue(reading, 0, REG_NOTIFY_CHANGE_NAME, &event, 1), ERROR_ACCESS_DENIED);
    RegCloseKey(reading);
}

// A child of fork cannot use its parent's watches, and its own see changes.
TEST_F(KeyWatch, ForkedChildWatchesOnItsOwn)
{
    const Watch inherited(watched, false, REG_NOTIFY_CHANGE_LAST_SET);
    const pid_t child = run_in_child([&] {
        if (rearm_key_watch(inherited.descriptor()) != ERROR_INVALID_HANDLE)
            return false;
        int own = -1;
        if (watch_key(watched, false, REG_NOTIFY_CHANGE_LAST_SET, own) != ERROR_SUCCESS)
            return false;
        if (!on("Watched", [](HKEY key) { return set_text(key, "from the child", "1") == 0; }))
            return false;
        return readable(own, patience_ms) && rearm_key_watch(own) == ERROR_SUCCESS;
    });
    EXPECT_EQ(wait_for(child), 0);
    // The parent's watch heard the child's commit too.
    EXPECT_TRUE(readable(inherited.descriptor(), patience_ms));
}

// Every commit of a busy writer in another process wakes the watch, also
// once the store was closed and opened again (and its WAL index made anew):
// a commit's WAL is heard before the commit is visible, and the listener
// waits for the writer on the index that the store has now.
TEST_F(KeyWatch, EachCommitOfAnotherProcessWakesTheWatchAfterTheStoreIsOpenedAgain)
{
    {
        const Watch before(watched, false, REG_NOTIFY_CHANGE_LAST_SET);  // the listener starts on the store as it was
    }
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = open_key(HKEY_CURRENT_USER, "Watched", KEY_NOTIFY);
    const Watch watch(key, false, REG_NOTIFY_CHANGE_LAST_SET);
    int asks[2], answers[2];
    ASSERT_EQ(pipe(asks), 0);
    ASSERT_EQ(pipe(answers), 0);
    const pid_t writer = spawn_on_store(path, [&] {
        close(asks[1]);
        close(answers[0]);
        char byte = 0;
        for (int n = 0; read(asks[0], &byte, 1) == 1; ++n) {
            if (!on("Watched", [n](HKEY changed) { return set_text(changed, "counter", std::to_string(n)) == 0; }) ||
                write(answers[1], &byte, 1) != 1)
                return false;
        }
        return true;
    });
    close(asks[0]);
    close(answers[1]);
    for (int commit = 0; commit < 300; ++commit) {
        char byte = 'c';
        ASSERT_EQ(write(asks[1], &byte, 1), 1);
        ASSERT_TRUE(readable(watch.descriptor(), patience_ms)) << "commit " << commit;
        ASSERT_EQ(read(answers[0], &byte, 1), 1);
        ASSERT_EQ(rearm_key_watch(watch.descriptor()), ERROR_SUCCESS);
    }
    close(asks[1]);
    close(answers[0]);
    EXPECT_EQ(wait_for(writer), 0);
    RegCloseKey(key);
}

// A process exits normally (its exit handlers run) while its listener's
// thread is alive, perhaps in the middle of a look: it ends cleanly, and
// what it wrote is kept.
TEST_F(KeyWatch, ProcessWithWatchesExitsCleanly)
{
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    const pid_t child = spawn_on_store(path, [] {
        HKEY key = nullptr;
        int watch = -1;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Watched", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS ||
            watch_key(key, true, REG_NOTIFY_CHANGE_LAST_SET, watch) != ERROR_SUCCESS ||
            set_text(key, "before exit", "1") != ERROR_SUCCESS || !readable(watch, patience_ms))
            return false;
        set_text(key, "at exit", "2");
        std::exit(0);
        return true;
    });
    EXPECT_EQ(wait_for(child), 0);
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = open_key(HKEY_CURRENT_USER, "Watched", KEY_READ);
    EXPECT_EQ(read_value(key, "at exit"), std::string("2", 2));
    RegCloseKey(key);
}

// Writes inside a batch are seen once it commits, and not before.
TEST(KeyWatchInMemory, BatchIsSeenWhenItCommits)
{
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Batched");
    const Watch watch(key, false, REG_NOTIFY_CHANGE_LAST_SET);
    ASSERT_EQ(keywright::registry::begin_batch(), ERROR_SUCCESS);
    ASSERT_EQ(set_text(key, "v", "1"), ERROR_SUCCESS);
    EXPECT_FALSE(readable(watch.descriptor()));
    ASSERT_EQ(keywright::registry::end_batch(true), ERROR_SUCCESS);
    EXPECT_TRUE(readable(watch.descriptor()));
    RegCloseKey(key);
}

// Many watches of one key and filter share a read, and each fires.
TEST(KeyWatchInMemory, EveryWatchOfAKeyFires)
{
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Shared");
    std::vector<std::unique_ptr<Watch>> watches;
    for (const bool subtree : {false, true})
        for (int i = 0; i < 3; ++i)
            watches.push_back(std::make_unique<Watch>(key, subtree, REG_NOTIFY_CHANGE_NAME));
    RegCloseKey(create_key(key, "Sub"));
    for (const auto& watch : watches)
        EXPECT_TRUE(readable(watch->descriptor()));
    RegCloseKey(key);
}

}  // namespace
