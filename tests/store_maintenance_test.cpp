// Looking after a store file while it is in use: what it holds, whether it is
// sound, a consistent copy, and compaction.

#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/file_store_test.h"
#include "support/registry_helpers.h"
#include "support/store_rows.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

using namespace keywright::testing;
namespace fs = std::filesystem;
using keywright::registry::StoreInfo;

namespace {

// Each test builds its store with make_store, which ends by pointing the service at ":memory:", so
// the file at `path` is no longer the one the service is using when damage, store_info,
// check_store or the other maintenance calls open it.
class StoreMaintenance : public FileStoreTest {
protected:
    // A store with a key of `values` values, closed again.
    void make_store(int values)
    {
        ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
        HKEY key = create_key(HKEY_CURRENT_USER, "Software\\Kept");
        // One batch around all the writes makes them one commit; make_store(2000) would otherwise
        // commit 2000 times.
        ASSERT_EQ(keywright::registry::begin_batch(), ERROR_SUCCESS);
        for (int i = 0; i < values; ++i)
            ASSERT_EQ(set_bytes(key, ("v" + std::to_string(i)).c_str(), REG_BINARY, std::string(500, 'd')),
                      ERROR_SUCCESS);
        ASSERT_EQ(keywright::registry::end_batch(true), ERROR_SUCCESS);
        RegCloseKey(key);
        // Moving the service to an in-memory store lets go of the file, leaving it for direct
        // access.
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    }

    // Runs SQL on the store file directly, as any SQLite program could that
    // defines the function the store's triggers measure text with (here a
    // stand-in that measures nothing).
    void damage(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Without this function the store's triggers could not run in this connection and the
        // damaging SQL would fail; it returns 0 for any argument.
        sqlite3_create_function(
            db, "keywright_utf16_size", 1, SQLITE_UTF8, nullptr,
            [](sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 0); }, nullptr, nullptr);
        char* message = nullptr;
        // On failure SQLite's own message is printed; sqlite3_free accepts the null left when
        // there was none.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // How many keys do not know some of their longest lengths.
    std::int64_t partly_measured_keys()
    {
        const auto count = first_row(path, "SELECT count(*) FROM keys WHERE longest_subkey IS NULL OR "
                                           "longest_value_name IS NULL OR longest_data IS NULL");
        // -1 marks a query that gave no row, so it cannot be taken for a count of 0.
        return count.empty() ? -1 : count.front();
    }

    std::vector<std::string> problems_of(const std::string& store)
    {
        std::vector<std::string> problems;
        std::string error;
        // The status says only whether the check could run; what it found wrong comes back in
        // `problems`, so callers test that for emptiness.
        EXPECT_EQ(keywright::registry::check_store(store, problems, error), ERROR_SUCCESS) << error;
        return problems;
    }
};

TEST_F(StoreMaintenance, InfoCountsKeysAndValues)
{
    make_store(10);
    StoreInfo info;
    std::string error;
    ASSERT_EQ(keywright::registry::store_info(path, info, error), ERROR_SUCCESS) << error;
    EXPECT_EQ(info.path, path);
    EXPECT_EQ(info.layout, 5);
    EXPECT_EQ(info.values, 10u);
    EXPECT_EQ(info.keys, 3u + 8u + 1u) << "the roots, the standard keys and Software\\Kept";
    // Ten values of 500 bytes each: the file holds at least 5000 bytes.
    EXPECT_GE(info.bytes, 10u * 500u);
    EXPECT_FALSE(info.read_only);

    // A missing file, the in-memory name and a directory: none is a store file, and each must
    // fail.
    for (const std::string& not_a_store : {(dir / "missing.db").string(), std::string(":memory:"), dir.string()})
        EXPECT_NE(keywright::registry::store_info(not_a_store, info, error), ERROR_SUCCESS) << not_a_store;
}

TEST_F(StoreMaintenance, CheckFindsWhatIsWrong)
{
    make_store(3);
    EXPECT_TRUE(problems_of(path).empty());
    struct DamageCase {
        const char* damage;
        const char* sql;
        const char* reported;
    };
    // Each case names the damage, the SQL that does it, and a piece of text some reported problem
    // must contain. Where a trigger would refuse the damaging insert, the SQL drops that trigger
    // first.
    const DamageCase cases[] = {
        {"a name out of step with its folded form", "UPDATE vals SET fold = x'0041' WHERE name = 'v1'", "'v1' of key"},
        {"a standard key deleted behind the registry's back", "DELETE FROM keys WHERE parent = 4 AND name = '.DEFAULT'",
         "standard key HKEY_USERS\\.DEFAULT is missing"},
        {"a value whose key is gone",
         "DROP TRIGGER vals_need_key; INSERT INTO vals VALUES (99999, 'x', x'0078', 1, 0, x'')",
         "belongs to key 99999"},
        {"a trigger dropped", "DROP TRIGGER keys_deleted", "trigger keys_deleted is missing"},
        {"a key's longest data out of step", "UPDATE keys SET longest_data = 1 WHERE name = 'Kept'",
         "(HKEY_CURRENT_USER\\Software\\Kept) misstates what it holds"},
        {"a key's subkeys miscounted", "UPDATE keys SET subkey_count = 5 WHERE name = 'Software' AND parent = 2",
         "misstates what it holds"},
        {"a key below no root",
         "DROP TRIGGER keys_need_parent; INSERT INTO keys(parent, name, fold) VALUES (99999, "
         "'Lost', x'006c006f00730074')",
         "'Lost' (?"},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, removed again after it, so each damage is found on its own.
        make_store(3);
        damage(c.sql);
        const std::vector<std::string> problems = problems_of(path);
        std::string all;
        for (const auto& problem : problems)
            all += problem + "\n";
        EXPECT_NE(all.find(c.reported), std::string::npos) << c.damage << ": " << all;
        fs::remove(path);
    }
}

// A copy made while another process writes is the store at one moment: sound,
// and a store itself.
TEST_F(StoreMaintenance, BackupWhileAnotherProcessWrites)
{
    make_store(2000);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    // The child writes to Software\Busy until the stop pipe's write end is closed; names cycle
    // through w0 to w499, so the key holds at most 500 of them.
    const pid_t writer = spawn_on_store(path, [&] {
        // The child drops its copy of the write end, so only the parent's close can end the pipe.
        close(stop[1]);
        HKEY key = nullptr;
        if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Busy", &key) != ERROR_SUCCESS)
            return false;
        // Non-blocking, read returns -1 while the pipe is open and empty, and 0 once the parent
        // closes it, which ends the loop.
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        char byte = 0;
        for (int i = 0; read(stop[0], &byte, 1) < 0; ++i) {
            if (set_text(key, ("w" + std::to_string(i % 500)).c_str(), std::to_string(i)) != ERROR_SUCCESS)
                return false;
        }
        return true;
    });
    close(stop[0]);
    const std::string copy = (dir / "copy.db").string();
    std::string error;
    std::uint64_t last_done = 0, last_total = 0;
    ASSERT_EQ(keywright::registry::backup_store(path, copy, error,
                                                [&](std::uint64_t done, std::uint64_t total) {
                                                    last_done = done;
                                                    last_total = total;
                                                }),
              ERROR_SUCCESS)
        << error;
    // The writer is stopped only after the backup, so it wrote throughout.
    close(stop[1]);
    EXPECT_EQ(wait_for(writer, std::chrono::seconds(30)), 0);
    // The last progress call reports the copy finished: done equals total.
    EXPECT_EQ(last_done, last_total);
    EXPECT_GT(last_total, 0u);

    EXPECT_TRUE(problems_of(copy).empty());
    // The copy is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(keywright::registry::use_store(copy), ERROR_SUCCESS) << keywright::registry::store_error();
    HKEY kept = open_key(HKEY_CURRENT_USER, "Software\\Kept", KEY_READ);
    // All 2000 values that make_store wrote are in the copy.
    EXPECT_EQ(value_names(kept).size(), 2000u);

    // An existing file is never overwritten.
    std::ofstream(dir / "taken.db") << "mine";
    // The refusal is ERROR_ALREADY_EXISTS, and the next lines check the file still holds what it
    // did.
    EXPECT_EQ(keywright::registry::backup_store(path, (dir / "taken.db").string(), error), ERROR_ALREADY_EXISTS);
    std::ifstream taken(dir / "taken.db");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "mine");
}

TEST_F(StoreMaintenance, CompactGivesSpaceBackAndKeepsEverything)
{
    make_store(2000);
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = open_key(HKEY_CURRENT_USER, "Software\\Kept", KEY_ALL_ACCESS);
    // Deleting v10 to v1999 leaves 10 values and frees the space of 1990.
    for (int i = 10; i < 2000; ++i)
        ASSERT_EQ(RegDeleteValueA(key, ("v" + std::to_string(i)).c_str()), ERROR_SUCCESS);
    const auto before = fs::file_size(path);
    EXPECT_EQ(partly_measured_keys(), 1) << "the longest data deleted: its length is not known";
    std::string error;
    ASSERT_EQ(keywright::registry::compact_store(path, error), ERROR_SUCCESS) << error;
    // Compaction must bring the file below a quarter of its size before.
    EXPECT_LT(fs::file_size(path), before / 4);
    EXPECT_EQ(partly_measured_keys(), 0) << "lengths measured again";
    // The compacted store goes on working under the open handle.
    EXPECT_EQ(value_names(key).size(), 10u);
    EXPECT_EQ(set_text(key, "after", "x"), ERROR_SUCCESS);
    EXPECT_TRUE(problems_of(path).empty());
}

}  // namespace
