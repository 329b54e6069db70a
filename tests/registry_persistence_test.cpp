// The store on disk: what one process writes another reads, concurrent
// writers lose nothing, and a file that is not a store is refused and left as
// it was.

#include "child_process.h"
#include "posix/registry_store.h"
#include "registry_test_support.h"

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace keywright::testing;
namespace fs = std::filesystem;

namespace {

class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Children must not inherit a connection to a file store.
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
        char pattern[] = "/tmp/keywright-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = (dir / "registry.db").string();
    }
    void TearDown() override
    {
        keywright::registry::use_store(":memory:");
        fs::remove_all(dir);
    }

    // Runs `body` in a child process on the store; returns its pid.
    template <class Body>
    pid_t spawn(Body body)
    {
        return spawn_on_store(path, body);
    }

    fs::path dir;
    std::string path;
};

TEST_F(RegistryStore, AnotherProcessReadsWhatOneWrote)
{
    const pid_t writer = spawn([] {
        HKEY key = nullptr;
        return RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Persist", &key) == ERROR_SUCCESS &&
               set_bytes(key, "Blob", REG_BINARY, std::string("\0\1\2\3", 4)) == ERROR_SUCCESS &&
               set_text(key, "Text", "kept") == ERROR_SUCCESS;
    });
    ASSERT_EQ(wait_for(writer), 0);

    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = open_key(HKEY_LOCAL_MACHINE, "software\\persist", KEY_READ);
    EXPECT_EQ(read_value(key, "Blob"), std::string("\0\1\2\3", 4));
    EXPECT_EQ(read_value(key, "Text"), std::string("kept", 5));

    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RegistryStore, ConcurrentWritersLoseNothing)
{
    constexpr int per_writer = 300;
    auto writer = [](const char* own_key) {
        return [own_key] {
            HKEY shared = nullptr, own = nullptr;
            if (RegCreateKeyA(HKEY_CURRENT_USER, "Shared", &shared) != ERROR_SUCCESS ||
                RegCreateKeyA(HKEY_CURRENT_USER, own_key, &own) != ERROR_SUCCESS)
                return false;
            for (int i = 0; i < per_writer; ++i) {
                const std::string name = std::string(own_key) + "-" + std::to_string(i);
                if (set_text(shared, name.c_str(), name) != ERROR_SUCCESS ||
                    set_text(shared, "Same", name) != ERROR_SUCCESS ||
                    set_text(own, name.c_str(), name) != ERROR_SUCCESS)
                    return false;
            }
            return true;
        };
    };
    const pid_t first = spawn(writer("First"));
    const pid_t second = spawn(writer("Second"));
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);

    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY shared = open_key(HKEY_CURRENT_USER, "Shared", KEY_READ);
    EXPECT_EQ(value_names(shared).size(), 2u * per_writer + 1);
    for (const char* own_key : {"First", "Second"}) {
        HKEY own = open_key(HKEY_CURRENT_USER, own_key, KEY_READ);
        EXPECT_EQ(value_names(own).size(), static_cast<std::size_t>(per_writer)) << own_key;
    }
}

TEST_F(RegistryStore, ForeignFilesAreRefusedAndLeftAlone)
{
    struct ForeignCase {
        const char* situation;
        std::string content;
        LONG expected;
    };
    const ForeignCase cases[] = {
        {"text file",
         std::string("not a database at all, just some text that is long enough\n") + std::string(200, 'x'),
         ERROR_REGISTRY_CORRUPT},
        {"truncated database header", std::string("SQLite format 3\0", 16) + std::string(40, '\1'),
         ERROR_REGISTRY_CORRUPT},
    };
    for (const auto& c : cases) {
        {
            std::ofstream(path, std::ios::binary) << c.content;
        }
        EXPECT_EQ(keywright::registry::use_store(path), c.expected) << c.situation;
        EXPECT_NE(keywright::registry::store_error(), "") << c.situation;
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "X", &key), c.expected) << c.situation;
        std::ifstream in(path, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(after, c.content) << c.situation;
    }
}

TEST_F(RegistryStore, OtherProgramsDatabaseIsRefused)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);  // a real store...
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    const std::string other = (dir / "other.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    EXPECT_EQ(keywright::registry::use_store(other), ERROR_REGISTRY_CORRUPT);
    // A store of another layout version is refused, and says so.
    const std::string older = (dir / "older.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(
            sqlite3_exec(db, "PRAGMA application_id = 1264013895; PRAGMA user_version = 1;", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    EXPECT_EQ(keywright::registry::use_store(older), ERROR_REGISTRY_CORRUPT);
    EXPECT_NE(keywright::registry::store_error().find("layout version 1"), std::string::npos);
    EXPECT_EQ(keywright::registry::use_store(dir.string()), ERROR_REGISTRY_IO_FAILED);  // a directory
    EXPECT_EQ(keywright::registry::use_store((dir / "missing" / "r.db").string()), ERROR_REGISTRY_IO_FAILED);
}

// A store whose file may only be read: reads answer as usual, writes are
// refused with ERROR_ACCESS_DENIED, and the file is left as it was.
TEST_F(RegistryStore, ReadOnlyStoreAnswersReadsAndRefusesWrites)
{
    const pid_t writer = spawn([] {
        HKEY key = nullptr;
        return RegCreateKeyA(HKEY_CURRENT_USER, "Kept", &key) == ERROR_SUCCESS &&
               set_text(key, "Value", "kept") == ERROR_SUCCESS &&
               keywright::registry::use_store(":memory:") == ERROR_SUCCESS;  // closed, its WAL folded in
    });
    ASSERT_EQ(wait_for(writer), 0);
    // The store's directory and file belong to an ordinary user, who may
    // only read the file: root would not be held back by its mode.
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    ASSERT_EQ(chown(dir.c_str(), user, user), 0);
    ASSERT_EQ(chown(path.c_str(), user, user), 0);
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    std::ifstream before_in(path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(before_in)), std::istreambuf_iterator<char>());

    const pid_t reader = fork();
    if (reader == 0) {
        if (geteuid() == 0 && (setgid(user) != 0 || setuid(user) != 0))
            _exit(10);
        if (keywright::registry::use_store(path) != ERROR_SUCCESS || !keywright::registry::store_is_read_only())
            _exit(11);
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Kept", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS ||
            read_value(key, "Value") != std::string("kept", 5))
            _exit(12);
        HKEY created = nullptr;
        if (set_text(key, "Value", "changed") != ERROR_ACCESS_DENIED ||
            RegDeleteValueA(key, "Value") != ERROR_ACCESS_DENIED ||
            RegCreateKeyA(key, "New", &created) != ERROR_ACCESS_DENIED)
            _exit(13);
        _exit(read_value(key, "Value") == std::string("kept", 5) ? 0 : 14);
    }
    EXPECT_EQ(wait_for(reader), 0) << "10: cannot drop root, 11: not opened read-only, 12: read failed, "
                                      "13: a write was not refused with ERROR_ACCESS_DENIED, 14: the value changed";
    std::ifstream after_in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(after_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, before);
}

TEST_F(RegistryStore, DefaultLocationIsPrivatePerUser)
{
    ASSERT_EQ(setenv("XDG_DATA_HOME", dir.c_str(), 1), 0);
    unsetenv("KEYWRIGHT_REGISTRY");
    const pid_t child = fork();
    if (child == 0) {
        HKEY key = nullptr;
        const bool ok = keywright::registry::use_store(keywright::registry::default_store_path()) == ERROR_SUCCESS &&
                        RegCreateKeyA(HKEY_CURRENT_USER, "Default", &key) == ERROR_SUCCESS;
        _exit(ok ? 0 : 1);
    }
    EXPECT_EQ(wait_for(child), 0);
    unsetenv("XDG_DATA_HOME");
    struct stat info {};
    ASSERT_EQ(stat((dir / "keywright").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir / "keywright" / "registry.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

TEST_F(RegistryStore, BatchIsAppliedWholeOrNotAtAll)
{
    using keywright::registry::begin_batch;
    using keywright::registry::end_batch;
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Batch");

    ASSERT_EQ(begin_batch(), ERROR_SUCCESS);
    EXPECT_EQ(begin_batch(), ERROR_INVALID_PARAMETER) << "batches do not nest";
    ASSERT_EQ(set_text(key, "Dropped", "x"), ERROR_SUCCESS);
    RegCloseKey(create_key(key, "DroppedKey"));
    EXPECT_EQ(RegDeleteValueA(key, "Absent"), ERROR_FILE_NOT_FOUND) << "a failed write inside a batch";
    ASSERT_EQ(end_batch(false), ERROR_SUCCESS);
    EXPECT_TRUE(value_names(key).empty());
    EXPECT_TRUE(subkey_names(key).empty());

    ASSERT_EQ(begin_batch(), ERROR_SUCCESS);
    ASSERT_EQ(set_text(key, "Kept", "x"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "Absent"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(end_batch(true), ERROR_SUCCESS);
    EXPECT_EQ(value_names(key), std::vector<std::string>{"Kept"});
    EXPECT_EQ(end_batch(true), ERROR_INVALID_PARAMETER) << "no batch open";

    // A process that dies inside a batch leaves none of it.
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t writer = spawn([&] {
        HKEY batch_key = nullptr;
        if (RegCreateKeyA(HKEY_CURRENT_USER, "Batch", &batch_key) != ERROR_SUCCESS || begin_batch() != ERROR_SUCCESS)
            return false;
        for (int i = 0; i < 100; ++i) {
            if (set_text(batch_key, ("v" + std::to_string(i)).c_str(), "x") != ERROR_SUCCESS)
                return false;
        }
        const char done = 1;
        if (write(pipe_fds[1], &done, 1) != 1)
            return false;
        pause();
        return true;
    });
    char done = 0;
    ASSERT_EQ(read(pipe_fds[0], &done, 1), 1);
    kill(writer, SIGKILL);
    wait_for(writer);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    key = open_key(HKEY_CURRENT_USER, "Batch", KEY_READ);
    EXPECT_EQ(value_names(key), std::vector<std::string>{"Kept"});
}

}  // namespace

namespace {

// Reads are served from a cache of the process; a commit by any other
// process must show at the very next call.
TEST_F(RegistryStore, AnotherProcessWriteShowsAtTheNextRead)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Shared");
    RegCloseKey(create_key(key, "Doomed"));
    ASSERT_EQ(set_text(key, "V", "old"), ERROR_SUCCESS);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(read_value(key, "V"), std::string("old", 4));  // now cached
    EXPECT_EQ(subkey_names(key), std::vector<std::string>{"Doomed"});
    HKEY doomed = open_key(key, "Doomed", KEY_READ);

    const pid_t writer = spawn([] {
        HKEY shared = nullptr;
        return RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_ALL_ACCESS, &shared) == ERROR_SUCCESS &&
               set_text(shared, "V", "new") == ERROR_SUCCESS && set_text(shared, "Added", "x") == ERROR_SUCCESS &&
               RegDeleteKeyA(shared, "Doomed") == ERROR_SUCCESS;
    });
    ASSERT_EQ(wait_for(writer), 0);

    EXPECT_EQ(read_value(key, "V"), std::string("new", 4));
    EXPECT_EQ(value_names(key), (std::vector<std::string>{"Added", "V"}));
    EXPECT_TRUE(subkey_names(key).empty());
    EXPECT_EQ(RegQueryValueExA(doomed, "", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    HKEY out = nullptr;
    EXPECT_EQ(RegOpenKeyExA(key, "Doomed", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
}

}  // namespace
