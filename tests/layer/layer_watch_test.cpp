// The layer's watcher on a store file, told by another process: of changes,
// and of the deletion of its key (which ends it).

#include "keywright/key.h"
#include "keywright/watch.h"
#include "support/child_process.h"
#include "support/file_store_test.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using keywright::testing::FileStoreTest;

class LayerWatch : public FileStoreTest {};

TEST_F(LayerWatch, AWatcherHearsAnotherProcessUntilItDeletesTheKey)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    keywright::create(HKEY_CURRENT_USER, "Software\\Watched");
    keywright::registry::use_store(":memory:");

    // The other process is made before any thread runs here, and waits for a
    // word on the pipe before each of its two changes.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = keywright::testing::spawn_on_store(path, [&] {
        close(go[1]);
        char word = 0;
        const keywright::key_view user(HKEY_CURRENT_USER);
        if (read(go[0], &word, 1) != 1)
            return false;
        user.create("Software\\Watched").set_dword("Size", 1);
        if (read(go[0], &word, 1) != 1)
            return false;
        return user.delete_tree("Software\\Watched");
    });
    close(go[0]);

    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    std::mutex lock;
    std::condition_variable called;
    std::vector<std::error_code> calls;
    {
        const auto watched = keywright::open(HKEY_CURRENT_USER, "Software\\Watched");
        keywright::watcher watcher(watched, keywright::watch_names | keywright::watch_values,
                                   keywright::watch_scope::key, [&](const std::error_code& ec) {
                                       const std::lock_guard<std::mutex> hold(lock);
                                       calls.push_back(ec);
                                       called.notify_all();
                                   });
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_EQ(write(go[1], "v", 1), 1);
        ASSERT_TRUE(called.wait_for(hold, 10s, [&] { return !calls.empty(); })) << "not told of the value";
        EXPECT_FALSE(calls.front());
        ASSERT_EQ(write(go[1], "d", 1), 1);
        ASSERT_TRUE(called.wait_for(hold, 10s, [&] { return calls.back() == keywright::errc::key_deleted; }))
            << "not told of the deletion";
    }
    close(go[1]);
    EXPECT_EQ(keywright::testing::wait_for(child), 0);
}

}  // namespace
