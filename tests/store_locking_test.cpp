// Another process holding the store's write lock: a thread that writes waits
// for it, and meanwhile every other thread of the process reads, opens,
// closes and lists as usual.

#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/file_store_test.h"
#include "support/registry_helpers.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

using namespace keywright::testing;
namespace fs = std::filesystem;

namespace {

using StoreLocking = FileStoreTest;

// A process that takes the store's write lock, as any SQLite program may, and
// holds it until told to let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release_), 0);
        pid_ = run_in_child([&]() -> int {
            sqlite3* db = nullptr;
            char byte = 1;
            const bool locked = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (write(ready[1], &byte, 1) != 1 || !locked)
                return 1;
            close(release_[1]);
            const ssize_t got = read(release_[0], &byte, 1);  // until the parent closes its end
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            return got == 0 ? 0 : 2;
        });
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
        close(release_[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    int release()
    {
        if (pid_ <= 0)
            return -1;
        close(release_[1]);
        const int status = wait_for(pid_, std::chrono::seconds(20));
        pid_ = 0;
        return status;
    }

private:
    pid_t pid_ = 0;
    int release_[2] = {-1, -1};
};

TEST_F(StoreLocking, OtherThreadsGoOnWhileAWriterWaits)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Locked");
    ASSERT_EQ(set_text(key, "Cached", "cached"), ERROR_SUCCESS);
    ASSERT_EQ(set_text(key, "Uncached", "uncached"), ERROR_SUCCESS);
    RegCloseKey(create_key(key, "Sub"));
    ASSERT_EQ(read_value(key, "Cached"), std::string("cached", 7));

    LockHolder holder(path);
    auto writer = std::async(std::launch::async, [key] { return set_text(key, "Written", "after the lock"); });
    // Let the writer find the store locked and start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the lock held nothing back";

    auto reader = std::async(std::launch::async, [key] {
        HKEY sub = nullptr;
        const bool ok = read_value(key, "Cached") == std::string("cached", 7) &&
                        read_value(key, "Uncached") == std::string("uncached", 9) &&
                        RegOpenKeyExA(key, "Sub", 0, KEY_READ, &sub) == ERROR_SUCCESS &&
                        RegCloseKey(sub) == ERROR_SUCCESS && subkey_names(key) == std::vector<std::string>{"Sub"} &&
                        value_names(key) == std::vector<std::string>{"Cached", "Uncached"};
        return ok;
    });
    // A reader that waited behind the writer would wait for the lock's release.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a read waited for another process's write lock";
    EXPECT_TRUE(reader.get());
    EXPECT_EQ(writer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    EXPECT_EQ(holder.release(), 0);
    EXPECT_EQ(writer.get(), ERROR_SUCCESS);
    EXPECT_EQ(read_value(key, "Written"), std::string("after the lock", 15));
}

// The longest wait is the process's to set, and a notice hears of a long
// wait and of one given up, which tells a busy store from a failed one.
TEST_F(StoreLocking, TheWaitIsSetAndItsEndIsTold)
{
    using keywright::registry::StoreWaitEvent;
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Locked");
    std::vector<StoreWaitEvent> heard;  // only this thread waits
    keywright::registry::set_store_wait_notice([&heard](StoreWaitEvent event) { heard.push_back(event); });
    struct Case {
        std::chrono::milliseconds wait;
        std::vector<StoreWaitEvent> heard;
    };
    const Case cases[] = {
        {std::chrono::milliseconds(0), {StoreWaitEvent::gave_up}},
        {std::chrono::milliseconds(200), {StoreWaitEvent::gave_up}},  // too short a wait to be worth telling
        {std::chrono::milliseconds(900), {StoreWaitEvent::waiting, StoreWaitEvent::gave_up}},
    };
    {
        LockHolder holder(path);
        for (const auto& c : cases) {
            heard.clear();
            keywright::registry::set_store_wait(c.wait);
            EXPECT_EQ(keywright::registry::store_wait(), c.wait);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(set_text(key, "Written", "never"), ERROR_REGISTRY_IO_FAILED);
            EXPECT_GE(std::chrono::steady_clock::now() - start, c.wait - std::chrono::milliseconds(100));
            EXPECT_EQ(heard, c.heard) << c.wait.count();
        }
    }
    // Once the lock is gone, nothing waits and nothing is told.
    heard.clear();
    EXPECT_EQ(set_text(key, "Written", "now"), ERROR_SUCCESS);
    EXPECT_EQ(heard, std::vector<StoreWaitEvent>());
    keywright::registry::set_store_wait_notice({});
    keywright::registry::set_store_wait(std::chrono::seconds(30));
    RegCloseKey(key);
}

}  // namespace
