// Threads of one process on a store file: a program that exits while a thread
// is inside a call, and batches, which belong to the thread that began them.

#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/file_store_test.h"
#include "support/registry_helpers.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>

using namespace keywright::testing;
using keywright::registry::begin_batch;
using keywright::registry::end_batch;

namespace {

class StoreThreads : public FileStoreTest {};

// A program whose main returns (running the static destructors, the service's
// among them) while a detached thread writes: every write acknowledged before
// the end is in the store, and the store is sound.
TEST_F(StoreThreads, ExitWhileAThreadWritesKeepsEveryAcknowledgedWrite)
{
    constexpr int rounds = 100;
    std::mt19937 random(12345);
    int crashed = 0, lost = 0;
    for (int round = 0; round < rounds; ++round) {
        int acknowledged[2];
        ASSERT_EQ(pipe(acknowledged), 0);
        const auto linger = std::chrono::microseconds(random() % 5000);
        const pid_t child = fork();
        if (child == 0) {
            close(acknowledged[0]);
            HKEY key = nullptr;
            if (keywright::registry::use_store(path) != ERROR_SUCCESS ||
                RegCreateKeyA(HKEY_CURRENT_USER, "Exit", &key) != ERROR_SUCCESS)
                _exit(1);
            std::thread([key, fd = acknowledged[1], round] {
                for (int i = 0;; ++i) {
                    const std::string name = std::to_string(round) + "-" + std::to_string(i);
                    if (set_text(key, name.c_str(), std::string(i % 7 * 300, 'x')) != ERROR_SUCCESS ||
                        write(fd, &i, sizeof i) != sizeof i)
                        return;
                }
            }).detach();
            std::this_thread::sleep_for(linger);
            std::exit(0);  // as returning from main does
        }
        close(acknowledged[1]);
        int last = -1;
        for (int i; read(acknowledged[0], &i, sizeof i) == sizeof i;)
            last = i;
        close(acknowledged[0]);
        if (wait_for(child, std::chrono::seconds(30)) != 0)
            ++crashed;

        std::vector<std::string> problems;
        std::string error;
        ASSERT_EQ(keywright::registry::check_store(path, problems, error), ERROR_SUCCESS)
            << "round " << round << ": " << error;
        ASSERT_TRUE(problems.empty()) << "round " << round << ": " << problems.front();
        if (last >= 0) {
            ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
            const std::string name = std::to_string(round) + "-" + std::to_string(last);
            LONG status = ERROR_SUCCESS;
            read_value(open_key(HKEY_CURRENT_USER, "Exit", KEY_READ), name.c_str(), nullptr, &status);
            lost += status != ERROR_SUCCESS;
            ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
        }
    }
    EXPECT_EQ(crashed, 0) << "children that crashed or hung at exit";
    EXPECT_EQ(lost, 0) << "rounds whose last acknowledged write was lost";
}

// Another thread's batch: its writes are not seen before it commits, a write
// of this thread waits for it and is not undone with it, and this thread's
// end_batch does not touch it.
TEST_F(StoreThreads, ABatchBelongsToTheThreadThatBeganIt)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Batches");
    ASSERT_EQ(set_text(key, "Shared", "before"), ERROR_SUCCESS);

    std::promise<void> written, decided;
    std::future<void> decision = decided.get_future();
    std::thread batch([&] {
        EXPECT_EQ(begin_batch(), ERROR_SUCCESS);
        EXPECT_EQ(set_text(key, "Shared", "the batch's"), ERROR_SUCCESS);
        EXPECT_EQ(set_text(key, "Batch only", "x"), ERROR_SUCCESS);
        written.set_value();
        decision.wait();
        EXPECT_EQ(end_batch(false), ERROR_SUCCESS);
    });
    written.get_future().wait();

    EXPECT_EQ(read_value(key, "Shared"), std::string("before", 7)) << "another thread's uncommitted write was seen";
    LONG status = ERROR_SUCCESS;
    read_value(key, "Batch only", nullptr, &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(end_batch(false), ERROR_INVALID_PARAMETER) << "this thread has no batch to end";

    // This thread's write waits for the batch, and outlives its rollback.
    auto own_write = std::async(std::launch::async, [&] { return set_text(key, "Own", "kept"); });
    EXPECT_EQ(own_write.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "a write went on while another thread's batch held the store";
    decided.set_value();
    batch.join();
    EXPECT_EQ(own_write.get(), ERROR_SUCCESS);

    EXPECT_EQ(read_value(key, "Own"), std::string("kept", 5));
    EXPECT_EQ(read_value(key, "Shared"), std::string("before", 7));
    read_value(key, "Batch only", nullptr, &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND) << "the rolled-back batch left a write";
}

// A thread that ends with its batch open leaves none of it, and the store is
// free for the next writer.
TEST_F(StoreThreads, AThreadThatEndsInsideABatchLeavesNoneOfIt)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Batches");
    std::thread([key] {
        ASSERT_EQ(begin_batch(), ERROR_SUCCESS);
        ASSERT_EQ(set_text(key, "Abandoned", "x"), ERROR_SUCCESS);
    }).join();

    EXPECT_EQ(set_text(key, "Next", "x"), ERROR_SUCCESS);
    EXPECT_EQ(value_names(key), std::vector<std::string>{"Next"});
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    EXPECT_EQ(value_names(open_key(HKEY_CURRENT_USER, "Batches", KEY_READ)), std::vector<std::string>{"Next"});
}

// Each thread's batch commits whole, with writes of several threads' batches
// never mixed.
TEST_F(StoreThreads, BatchesOfSeveralThreadsEachCommitWhole)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Batches");
    constexpr int threads = 4, batches = 20, writes = 10;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([key, t] {
            for (int b = 0; b < batches; ++b) {
                ASSERT_EQ(begin_batch(), ERROR_SUCCESS);
                for (int w = 0; w < writes; ++w)
                    ASSERT_EQ(
                        set_text(
                            key,
                            ("t" + std::to_string(t) + " b" + std::to_string(b) + " w" + std::to_string(w)).c_str(),
                            "x"),
                        ERROR_SUCCESS);
                // Odd batches are rolled back: none of their writes may stay.
                ASSERT_EQ(end_batch(b % 2 == 0), ERROR_SUCCESS);
            }
        });
    for (auto& worker : workers)
        worker.join();
    const auto names = value_names(key);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(threads * batches / 2 * writes));
    for (const auto& name : names)
        EXPECT_EQ(std::stoi(name.substr(name.find(" b") + 2)) % 2, 0) << name << " of a rolled-back batch";
}

}  // namespace
