// The layer's watcher on a store file, told by another process: of changes,
// and of the deletion of its key (which ends it).

#include "keywright/key.h"
#include "keywright/watch.h"
#include "support/child_process.h"
#include "support/file_store_test.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using keywright::testing::FileStoreTest;

// FileStoreTest supplies `path`, the store file that this process and the spawned child both open.
class LayerWatch : public FileStoreTest {};

TEST_F(LayerWatch, AWatcherHearsAnotherProcessUntilItDeletesTheKey)
{
    // Makes the watched key in the store file first, so it exists before the child or the watcher
    // touches it.
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    keywright::create(HKEY_CURRENT_USER, "Software\\Watched");
    // The parent leaves the file store for an in-memory one while the child is spawned, and
    // returns to the file below.
    keywright::registry::use_store(":memory:");

    // The other process is made before any thread runs here, and waits for a
    // word on the pipe before each of its two changes.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = keywright::testing::spawn_on_store(path, [&] {
        // The child closes its copy of the write end, so once the parent closes its own, a read
        // gets end of file instead of blocking forever.
        close(go[1]);
        char word = 0;
        const keywright::key_view user(HKEY_CURRENT_USER);
        // Each read blocks until the parent writes one byte; any other result ends the child with
        // false before it changes anything.
        if (read(go[0], &word, 1) != 1)
            return false;
        user.create("Software\\Watched").set_dword("Size", 1);
        if (read(go[0], &word, 1) != 1)
            return false;
        return user.delete_tree("Software\\Watched");
    });
    // The parent only writes, so it closes the read end it does not use.
    close(go[0]);

    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    std::mutex lock;
    std::condition_variable called;
    std::vector<std::error_code> calls;
    {
        // Opened after the parent is back on the store file, so the watcher sees the child's
        // changes there.
        const auto watched = keywright::open(HKEY_CURRENT_USER, "Software\\Watched");
        keywright::watcher watcher(watched, keywright::watch_names | keywright::watch_values,
                                   keywright::watch_scope::key, [&](const std::error_code& ec) {
                                       const std::lock_guard<std::mutex> hold(lock);
                                       calls.push_back(ec);
                                       called.notify_all();
                                   });
        // The test holds the lock from here on; wait_for releases it while waiting, which lets the
        // callback record.
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_EQ(write(go[1], "v", 1), 1);
        ASSERT_TRUE(called.wait_for(hold, 10s, [&] { return !calls.empty(); })) << "not told of the value";
        // The first call reports the value change, with no error.
        EXPECT_FALSE(calls.front());
        ASSERT_EQ(write(go[1], "d", 1), 1);
        // Waits on the last status alone, since other change calls may come before the one that
        // reports the deletion.
        ASSERT_TRUE(called.wait_for(hold, 10s, [&] { return calls.back() == keywright::errc::key_deleted; }))
            << "not told of the deletion";
    }
    // The watcher's block has ended, so it is destroyed before the pipe closes and the child is
    // reaped.
    close(go[1]);
    // Exit status 0 is expected after the child has received both words and made both changes.
    EXPECT_EQ(keywright::testing::wait_for(child), 0);
}

// Records the calls of a watcher's callback, and waits for them.
struct Calls {
    // Guards `statuses`, which the watcher's thread appends to while the test thread reads it.
    std::mutex lock;
    std::condition_variable called;
    std::vector<std::error_code> statuses;

    void add(const std::error_code& ec)
    {
        const std::lock_guard<std::mutex> hold(lock);
        statuses.push_back(ec);
        called.notify_all();
    }
    // Returns false if fewer than `count` calls have arrived after 10 seconds.
    bool wait_for_count(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return called.wait_for(hold, 10s, [&] { return statuses.size() >= count; });
    }
    std::size_t count()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return statuses.size();
    }
};

// A callback that stops its watcher, or destroys it, ends the calls: without
// a deadlock, and with nothing freed under the watcher's thread.
TEST_F(LayerWatch, AWatcherEndedByItsOwnCallbackCallsNoMore)
{
    using Watcher = std::unique_ptr<keywright::watcher>;
    // Each entry names one way the callback ends its own watcher: stop() on it, or reset() of the
    // unique_ptr that owns it.
    const std::pair<const char*, void (*)(Watcher&)> ends[] = {
        {"stopped", [](Watcher& watcher) { watcher->stop(); }},
        {"destroyed", [](Watcher& watcher) { watcher.reset(); }},
    };
    const auto watched = keywright::create(HKEY_CURRENT_USER, "Software\\Watched");
    for (const auto& [how, end] : ends) {
        // `calls` is declared before `watcher`, so it is destroyed after it and outlives any
        // callback still running.
        Calls calls;
        Watcher watcher;
        // The unique_ptr is assigned after it is declared so the lambda can capture it by
        // reference; `end` is copied into the capture because a structured binding cannot be
        // captured in C++17.
        watcher = std::make_unique<keywright::watcher>(watched, keywright::watch_values, keywright::watch_scope::key,
                                                       [&, end = end](const std::error_code& ec) {
                                                           // In the "destroyed" case this deletes the watcher
                                                           // whose thread is running this callback.
                                                           end(watcher);
                                                           calls.add(ec);
                                                       });
        watched.set_dword("Size", 1);
        ASSERT_TRUE(calls.wait_for_count(1)) << how;
        // A second change after the watcher has ended; after the pause, a count of one shows it
        // produced no call.
        watched.set_dword("Size", 2);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(calls.count(), 1u) << how;
    }
}

TEST_F(LayerWatch, AForkedChildThatEndsLeavesItsParentsWatcherWatching)
{
    // The child below forks while the watcher's thread runs, which the allocator check must allow.
    if (!keywright::testing::allocator_survives_fork_beside_threads())
        GTEST_SKIP() << "forks beside a thread, which this build's allocator does not survive";
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    const auto watched = keywright::create(HKEY_CURRENT_USER, "Software\\Watched");
    Calls calls;
    {
        keywright::watcher watcher(watched, keywright::watch_values, keywright::watch_scope::key,
                                   [&](const std::error_code& ec) { calls.add(ec); });
        // The child destroys its copy of the watcher as it ends.
        const pid_t child = fork();
        if (child == 0) {
            // Stopping the child's copy must leave the parent's watcher running; _exit then ends
            // the child without running destructors.
            watcher.stop();
            _exit(0);
        }
        EXPECT_EQ(keywright::testing::wait_for(child, 10s), 0);
        // Written after the child has ended, so the call it should bring shows that the parent's
        // watcher still watches.
        watched.set_dword("Size", 1);
        EXPECT_TRUE(calls.wait_for_count(1)) << "the parent's watcher was stopped by its child";
    }
}

}  // namespace
