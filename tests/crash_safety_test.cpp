// Processes killed at random moments: the store stays a sound database, every
// write the service acknowledged is there with its exact data, and an import
// is applied whole or not at all.

#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/file_store_test.h"
#include "support/registry_helpers.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace keywright::testing;
namespace fs = std::filesystem;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

class CrashSafety : public FileStoreTest {
protected:
    void SetUp() override
    {
        FileStoreTest::SetUp();
        const auto seed = static_cast<unsigned>(std::random_device{}());
        random.seed(seed);
        RecordProperty("seed", std::to_string(seed));
    }

    // "ok" when SQLite finds the file sound, else what it found.
    static std::string integrity(const fs::path& store)
    {
        sqlite3* db = nullptr;
        std::string verdict = "cannot open";
        if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* check = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
                sqlite3_step(check) == SQLITE_ROW)
                verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
            sqlite3_finalize(check);
        }
        sqlite3_close(db);
        return verdict;
    }

    microseconds random_delay(microseconds most)
    {
        return microseconds(std::uniform_int_distribution<long>(0, most.count())(random));
    }

    std::mt19937 random;
};

// The data of write `i` in round `round`: its length and bytes vary, so a
// torn or misplaced write cannot pass for the right one.
std::string data_of(unsigned round, unsigned i)
{
    std::string data((i * 37 + round * 11) % 300 + 1, '\0');
    std::minstd_rand bytes(round * 1000003u + i + 1);
    for (auto& byte : data)
        byte = static_cast<char>(bytes());
    return data;
}

std::string name_of(unsigned round, unsigned i)
{
    return "r" + std::to_string(round) + "-" + std::to_string(i);
}

TEST_F(CrashSafety, KilledWritersKeepEveryAcknowledgedWrite)
{
    constexpr unsigned rounds = 40;
    const std::string store = (dir / "registry.db").string();
    unsigned long checked = 0;
    for (unsigned round = 0; round < rounds; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        // Each write sets a new value and overwrites "Latest", then tells
        // the parent its number: only then is it acknowledged.
        const pid_t writer = spawn_on_store(store, [&] {
            close(pipe_fds[0]);
            HKEY key = nullptr;
            if (RegCreateKeyA(HKEY_CURRENT_USER, "Crash", &key) != ERROR_SUCCESS)
                return false;
            for (unsigned i = 0;; ++i) {
                const std::string data = data_of(round, i);
                if (set_bytes(key, name_of(round, i).c_str(), REG_BINARY, data) != ERROR_SUCCESS ||
                    set_bytes(key, "Latest", REG_BINARY, data) != ERROR_SUCCESS ||
                    write(pipe_fds[1], &i, sizeof i) != sizeof i)
                    return false;
            }
        });
        close(pipe_fds[1]);
        // Every fourth round kills at any moment from the start, opening of
        // the store included; the others wait for the first acknowledged
        // write, so that rounds kill mid-stream however slow the build is.
        unsigned last = 0, acknowledged = 0;
        if (round % 4 != 0 && read(pipe_fds[0], &last, sizeof last) == sizeof last)
            acknowledged = last + 1;
        std::this_thread::sleep_for(random_delay(milliseconds(40)));
        kill(writer, SIGKILL);
        while (read(pipe_fds[0], &last, sizeof last) == sizeof last)
            acknowledged = last + 1;
        close(pipe_fds[0]);
        ASSERT_EQ(wait_for(writer), 128 + SIGKILL) << "round " << round;

        // A writer killed before it made the store leaves nothing to check.
        if (!fs::exists(store)) {
            ASSERT_EQ(acknowledged, 0u) << "round " << round;
            continue;
        }
        ASSERT_EQ(integrity(store), "ok") << "round " << round;
        ASSERT_EQ(keywright::registry::use_store(store), ERROR_SUCCESS) << keywright::registry::store_error();
        // A writer killed before its first acknowledgement may not even
        // have made the key: then there is nothing to find.
        if (acknowledged > 0) {
            HKEY key = open_key(HKEY_CURRENT_USER, "Crash", KEY_READ);
            for (unsigned i = 0; i < acknowledged; ++i, ++checked)
                ASSERT_EQ(read_value(key, name_of(round, i).c_str()), data_of(round, i)) << name_of(round, i);
            // The last acknowledged write, or the next one if it committed
            // before the kill but was never acknowledged.
            const std::string latest = read_value(key, "Latest");
            EXPECT_TRUE(latest == data_of(round, acknowledged - 1) || latest == data_of(round, acknowledged))
                << "round " << round;
            RegCloseKey(key);
        }
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    }
    RecordProperty("acknowledged_writes_checked", std::to_string(checked));
    std::printf("%u rounds, %lu acknowledged writes checked\n", rounds, checked);
    EXPECT_GT(checked, 0u) << "no round got as far as a write";
}

// A registry file of `keys` keys with `values` values each.
std::string big_reg_file(unsigned keys, unsigned values)
{
    std::string file = "Windows Registry Editor Version 5.00\r\n";
    for (unsigned k = 0; k < keys; ++k) {
        file += "\r\n[HKEY_CURRENT_USER\\Software\\Imported\\K" + std::to_string(k) + "]\r\n";
        for (unsigned v = 0; v < values; ++v)
            file += "\"v" + std::to_string(v) + "\"=\"text " + std::to_string(k * values + v) + "\"\r\n";
    }
    return file;
}

// How many values the import left, over all its keys; -1 without the tree.
long imported_values(const std::string& store)
{
    if (keywright::registry::use_store(store) != ERROR_SUCCESS)
        return -2;
    long count = -1;
    HKEY tree = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Imported", 0, KEY_READ, &tree) == ERROR_SUCCESS) {
        count = 0;
        for (const auto& name : subkey_names(tree)) {
            HKEY key = open_key(tree, name.c_str(), KEY_READ);
            count += static_cast<long>(value_names(key).size());
            RegCloseKey(key);
        }
        RegCloseKey(tree);
    }
    keywright::registry::use_store(":memory:");
    return count;
}

pid_t start_import(const fs::path& store, const fs::path& file)
{
    return run_in_child([&store, &file] {
        setenv("KEYWRIGHT_REGISTRY", store.c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(KEYWRIGHT_TOOL_PATH, "keywright", "import", file.c_str(), static_cast<char*>(nullptr));
        return 127;  // the tool could not be started
    });
}

TEST_F(CrashSafety, KilledImportIsAppliedWholeOrNotAtAll)
{
    constexpr unsigned keys = 40, values = 100;
    const fs::path file = dir / "big.reg";
    std::ofstream(file, std::ios::binary) << big_reg_file(keys, values);

    // How long a whole import takes here, so that kills land all through it.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_import(dir / "timing.db", file)), 0);
    const auto whole = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(imported_values((dir / "timing.db").string()), long{keys * values});

    constexpr unsigned rounds = 12;
    unsigned applied = 0, untouched = 0;
    for (unsigned round = 0; round < rounds; ++round) {
        const fs::path store = dir / ("round" + std::to_string(round) + ".db");
        const pid_t import = start_import(store, file);
        std::this_thread::sleep_for(random_delay(whole + whole / 4));
        kill(import, SIGKILL);
        wait_for(import);
        if (!fs::exists(store)) {
            ++untouched;  // killed before it made the store
            continue;
        }
        ASSERT_EQ(integrity(store), "ok") << "round " << round;
        const long left = imported_values(store.string());
        ASSERT_TRUE(left == -1 || left == long{keys * values}) << "round " << round << ": " << left << " values";
        (left == -1 ? untouched : applied) += 1;
    }
    std::printf("%u killed imports: %u applied whole, %u not at all (a whole import takes %ld us)\n", rounds, applied,
                untouched, static_cast<long>(whole.count()));
}

}  // namespace
