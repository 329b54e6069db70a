// The store on disk: what one process writes another reads, concurrent
// writers lose nothing, and a file that is not a store is refused and left as
// it was.

#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/file_store_test.h"
#include "support/key_walk.h"
#include "support/registry_helpers.h"

#include <sqlite3.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

using namespace keywright::testing;
namespace fs = std::filesystem;

namespace {

class RegistryStore : public FileStoreTest {
protected:
    // Runs `body` in a child process on the store; returns its pid.
    template <class Body>
    pid_t spawn(Body body)
    {
        return spawn_on_store(path, body);
    }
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

// What a directory holds: each entry's name, size and modification time.
std::set<std::tuple<std::string, std::uintmax_t, std::int64_t>> snapshot(const fs::path& dir)
{
    std::set<std::tuple<std::string, std::uintmax_t, std::int64_t>> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        struct stat info {};
        stat(entry.path().c_str(), &info);
        entries.emplace(entry.path().filename().string(), static_cast<std::uintmax_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);
    }
    return entries;
}

// Runs `body` in a child as user `uid` (when this process may switch users);
// the child's exit status.
template <class Body>
int run_as(uid_t uid, Body body)
{
    const pid_t child = run_in_child([uid, &body]() -> int {
        if (geteuid() == 0 && geteuid() != uid && (setgid(uid) != 0 || setuid(uid) != 0))
            return 100;
        return body();
    });
    return wait_for(child, std::chrono::seconds(60));
}

// A store whose file may only be read (or that lies in a directory where the
// files SQLite keeps beside a store being written cannot be made): reads
// answer as usual, writes are refused with ERROR_ACCESS_DENIED, the looking-
// after calls that only read work, and nothing is created or changed in its
// directory, whatever the directory allows.
TEST_F(RegistryStore, ReadOnlyStoreAnswersReadsAndChangesNothing)
{
    // The store belongs to an ordinary user; root would not be held back by modes.
    const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
    struct ReadOnlyCase {
        const char* situation;
        mode_t file_mode;
        mode_t directory_mode;
        const char* path_prefix;  // before the store's absolute path
    };
    const ReadOnlyCase cases[] = {
        {"directory the reader may write", 0400, 0700, ""},
        {"directory the reader may not write", 0400, 0500, ""},
        {"a file the reader may write, in a directory it may not", 0600, 0500, ""},
        {"named by a path that begins with //", 0400, 0500, "/"},
    };
    // Where the reader may put a backup.
    const fs::path elsewhere = dir.string() + "-backups";
    fs::create_directory(elsewhere);
    ASSERT_EQ(chown(elsewhere.c_str(), owner, owner), 0);
    for (const auto& c : cases) {
        fs::remove(path);
        fs::remove(elsewhere / "copy.db");
        const pid_t writer = spawn([] {
            HKEY key = nullptr;
            return RegCreateKeyA(HKEY_CURRENT_USER, "Kept", &key) == ERROR_SUCCESS &&
                   set_text(key, "Value", "kept") == ERROR_SUCCESS &&
                   keywright::registry::use_store(":memory:") == ERROR_SUCCESS;  // closed, its WAL folded in
        });
        ASSERT_EQ(wait_for(writer), 0) << c.situation;
        ASSERT_EQ(chown(dir.c_str(), owner, owner), 0);
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.directory_mode), 0);
        const auto before = snapshot(dir);
        std::ifstream before_in(path, std::ios::binary);
        const std::string bytes_before((std::istreambuf_iterator<char>(before_in)), std::istreambuf_iterator<char>());

        const std::string named = c.path_prefix + path;
        const std::string copy = (elsewhere / "copy.db").string();
        const int reader = run_as(owner, [&] {
            if (keywright::registry::use_store(named) != ERROR_SUCCESS || !keywright::registry::store_is_read_only())
                return 11;
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Kept", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS ||
                read_value(key, "Value") != std::string("kept", 5) ||
                value_names(key) != std::vector<std::string>{"Value"})
                return 12;
            HKEY created = nullptr;
            if (set_text(key, "Value", "changed") != ERROR_ACCESS_DENIED ||
                RegDeleteValueA(key, "Value") != ERROR_ACCESS_DENIED ||
                RegCreateKeyA(key, "New", &created) != ERROR_ACCESS_DENIED)
                return 13;
            if (read_value(key, "Value") != std::string("kept", 5))
                return 14;
            keywright::registry::StoreInfo info;
            std::vector<std::string> problems;
            std::string error;
            if (keywright::registry::store_info(named, info, error) != ERROR_SUCCESS || info.values != 1 ||
                keywright::registry::check_store(named, problems, error) != ERROR_SUCCESS || !problems.empty() ||
                keywright::registry::backup_store(named, copy, error) != ERROR_SUCCESS)
                return 15;
            return keywright::registry::compact_store(named, error) == ERROR_ACCESS_DENIED ? 0 : 16;
        });
        EXPECT_EQ(reader, 0) << c.situation
                             << " (11: not opened read-only, 12: read failed, 13: a write was not refused with "
                                "ERROR_ACCESS_DENIED, 14: the value changed, 15: a looking-after call that reads "
                                "failed, 16: compacting was not refused)";
        EXPECT_EQ(snapshot(dir), before) << c.situation << ": something was created or changed";
        std::ifstream after_in(path, std::ios::binary);
        const std::string bytes_after((std::istreambuf_iterator<char>(after_in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes_after, bytes_before) << c.situation;
        ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    }
    fs::remove_all(elsewhere);
}

// A store opened for reading only, though this process may write the file:
// reads work, writes are refused, and nothing is made or changed: not a
// missing store, and not the file (SQLite may keep its log and index beside
// it while it is open, as for any reader that may write, and removes them).
TEST_F(RegistryStore, AStoreOpenedForReadingIsOnlyRead)
{
    EXPECT_EQ(keywright::registry::use_store(path, keywright::registry::StoreOpening::read_only), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(path));
    const pid_t writer = spawn([] {
        HKEY key = nullptr;
        return RegCreateKeyA(HKEY_CURRENT_USER, "Kept", &key) == ERROR_SUCCESS &&
               set_text(key, "Value", "kept") == ERROR_SUCCESS &&
               keywright::registry::use_store(":memory:") == ERROR_SUCCESS;  // closed, its WAL folded in
    });
    ASSERT_EQ(wait_for(writer), 0);
    const auto before = snapshot(dir);

    ASSERT_EQ(keywright::registry::use_store(path, keywright::registry::StoreOpening::read_only), ERROR_SUCCESS);
    EXPECT_TRUE(keywright::registry::store_is_read_only());
    HKEY key = open_key(HKEY_CURRENT_USER, "Kept", KEY_ALL_ACCESS);
    EXPECT_EQ(read_value(key, "Value"), std::string("kept", 5));
    HKEY created = nullptr;
    EXPECT_EQ(set_text(key, "Value", "changed"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyA(key, "New", &created), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    EXPECT_EQ(snapshot(dir), before) << "something was created or changed by a store opened for reading";
}

// A reader who may not write the store reads what its owner commits while the
// owner goes on using it: whether the owner was using it when the reader
// opened it, or began to afterwards; and whether the reader names the store
// or a symbolic link to it in another directory.
TEST_F(RegistryStore, ReadOnlyReaderSeesTheOwnersCommits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs two users";
    const uid_t owner = 65534, reader_uid = 65533;
    auto signal = [](int fd) {
        const char byte = 1;
        return write(fd, &byte, 1) == 1;
    };
    auto await = [](int fd) {
        char byte = 0;
        return read(fd, &byte, 1) == 1;
    };
    enum class Owner { using_it_first, beginning_afterwards, writing_and_leaving };
    const fs::path links = dir.string() + "-links";
    for (const bool through_link : {false, true})
        for (const Owner how : {Owner::using_it_first, Owner::beginning_afterwards, Owner::writing_and_leaving}) {
            const bool owner_first = how == Owner::using_it_first;
            const std::string situation =
                std::string(owner_first                          ? "owner using the store first"
                            : how == Owner::beginning_afterwards ? "owner beginning afterwards"
                                                                 : "owner writing and leaving between reads") +
                (through_link ? ", reader through a link" : "");
            fs::remove_all(dir);
            fs::create_directory(dir);
            fs::remove_all(links);
            fs::create_directory(links);
            fs::create_symlink(path, links / "link.db");
            const std::string reader_path = through_link ? (links / "link.db").string() : path;
            ASSERT_EQ(chown(dir.c_str(), owner, owner), 0);
            ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
            // The owner shares the store: it is readable by all, and so are the
            // files SQLite makes beside it while in use.
            ASSERT_EQ(run_as(owner,
                             [this] {
                                 HKEY key = nullptr;
                                 return keywright::registry::use_store(path) == ERROR_SUCCESS &&
                                                RegCreateKeyA(HKEY_CURRENT_USER, "Live", &key) == ERROR_SUCCESS &&
                                                set_text(key, "Value", "first") == ERROR_SUCCESS &&
                                                keywright::registry::use_store(":memory:") == ERROR_SUCCESS &&
                                                chmod(path.c_str(), 0644) == 0
                                            ? 0
                                            : 1;
                             }),
                      0);
            int to_reader[2], to_owner[2];
            ASSERT_EQ(pipe(to_reader), 0);
            ASSERT_EQ(pipe(to_owner), 0);
            const pid_t owner_process = run_in_child([&]() -> int {
                close(to_reader[0]);
                close(to_owner[1]);
                if (setgid(owner) != 0 || setuid(owner) != 0)
                    return 100;
                HKEY key = nullptr;
                auto open = [&] {
                    return keywright::registry::use_store(path) == ERROR_SUCCESS &&
                           RegOpenKeyExA(HKEY_CURRENT_USER, "Live", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
                };
                bool ok = !owner_first || (open() && signal(to_reader[1]));
                ok = ok && await(to_owner[0]) && (owner_first || open()) &&
                     set_text(key, "Value", "second") == ERROR_SUCCESS;
                // Leaving, the last user folds the WAL into the file and removes it.
                if (how == Owner::writing_and_leaving)
                    ok = ok && keywright::registry::use_store(":memory:") == ERROR_SUCCESS;
                ok = ok && signal(to_reader[1]);
                await(to_owner[0]);  // holds the store open until the reader is done
                return ok ? 0 : 1;
            });
            close(to_reader[1]);
            close(to_owner[0]);
            if (owner_first) {
                ASSERT_TRUE(await(to_reader[0])) << situation;
            }
            const auto before = snapshot(dir);
            const int reader = run_as(reader_uid, [&] {
                if (keywright::registry::use_store(reader_path) != ERROR_SUCCESS ||
                    !keywright::registry::store_is_read_only())
                    return 11;
                HKEY key = nullptr;
                if (RegOpenKeyExA(HKEY_CURRENT_USER, "Live", 0, KEY_READ, &key) != ERROR_SUCCESS ||
                    read_value(key, "Value") != std::string("first", 6))
                    return 12;
                if (!signal(to_owner[1]) || !await(to_reader[0]))
                    return 13;
                if (read_value(key, "Value") != std::string("second", 7))
                    return 14;
                return set_text(key, "Value", "mine") == ERROR_ACCESS_DENIED ? 0 : 15;
            });
            EXPECT_EQ(reader, 0) << situation
                                 << " (11: not opened read-only, 12: first read, 14: the owner's commit was not seen, "
                                    "15: a write was not refused)";
            if (owner_first) {
                std::set<std::string> names_before, names_after;
                for (const auto& entry : before)
                    names_before.insert(std::get<0>(entry));
                for (const auto& entry : snapshot(dir))
                    names_after.insert(std::get<0>(entry));
                EXPECT_EQ(names_after, names_before) << "the reader created a file";
            }
            close(to_owner[1]);
            close(to_reader[0]);
            EXPECT_EQ(wait_for(owner_process, std::chrono::seconds(30)), 0) << situation;
        }
    fs::remove_all(links);
}

// Switching to another store lets go of the one before, even when the switch
// fails: nothing of it (descriptors, and so locks) stays open.
TEST_F(RegistryStore, SwitchingStoresClosesTheOneBefore)
{
    auto open_descriptors_of = [](const std::string& store) {
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(store, 0) == 0)
                ++count;
        }
        return count;
    };
    const std::string not_a_store = (dir / "text.db").string();
    std::ofstream(not_a_store) << std::string(4096, 'x');
    for (const std::string& next : {not_a_store, (dir / "missing" / "r.db").string(), std::string(":memory:")}) {
        ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
        HKEY key = create_key(HKEY_CURRENT_USER, "Switch");
        ASSERT_EQ(set_text(key, "V", "x"), ERROR_SUCCESS);
        ASSERT_GT(open_descriptors_of(path), 0);
        keywright::registry::use_store(next);
        EXPECT_EQ(open_descriptors_of(path), 0) << "after switching to " << next;
    }
}

// A batch whose transaction SQLite rolled back by itself (here: a file grown
// past the process's limit) stays all or nothing: none of its later writes
// commits on its own, and ending it reports the failure.
TEST_F(RegistryStore, BatchStaysWholeAfterAnAutomaticRollback)
{
    const pid_t writer = spawn([] {
        HKEY key = nullptr;
        if (RegCreateKeyA(HKEY_CURRENT_USER, "Batch", &key) != ERROR_SUCCESS)
            return false;
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512 * 1024, 512 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || keywright::registry::begin_batch() != ERROR_SUCCESS ||
            set_text(key, "before the failure", "x") != ERROR_SUCCESS)
            return false;
        const std::string large(64 * 1024, 'd');
        LONG failed = ERROR_SUCCESS;
        for (int i = 0; i < 1000 && failed == ERROR_SUCCESS; ++i)
            failed = set_bytes(key, ("large " + std::to_string(i)).c_str(), REG_BINARY, large);
        if (failed == ERROR_SUCCESS)
            return false;  // the limit was never reached
        set_text(key, "after the failure", "x");
        return keywright::registry::end_batch(true) != ERROR_SUCCESS;
    });
    EXPECT_EQ(wait_for(writer, std::chrono::seconds(60)), 0);
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = open_key(HKEY_CURRENT_USER, "Batch", KEY_READ);
    EXPECT_TRUE(value_names(key).empty()) << "a write of the lost batch was committed";
}

// A store written by the previous layout (kept in tests/data) opens after an
// upgrade in place, with every key, value and spelling as it was.
TEST_F(RegistryStore, OlderLayoutIsUpgradedWithNothingLost)
{
    fs::copy_file(KEYWRIGHT_TEST_DATA "/store-layout-2.db", path);
    const std::int64_t example_written = [&] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "SELECT mtime FROM keys WHERE name = 'Example'", -1, &query, nullptr);
        const std::int64_t time = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
        sqlite3_finalize(query);
        sqlite3_close(db);
        return time;
    }();

    // Read-only, it cannot be upgraded, and says how to go on.
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(keywright::registry::use_store(path), ERROR_ACCESS_DENIED);
        EXPECT_NE(keywright::registry::store_error().find("layout version 2"), std::string::npos);
    }
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);

    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS) << keywright::registry::store_error();
    // Names that compare alike now (case beyond ASCII; HKEY_CLASSES_ROOT's
    // keys merged into HKEY_LOCAL_MACHINE\SOFTWARE\Classes) are kept apart:
    // the one made later is renamed, and the upgrade says so.
    const char* expected_trees[] = {
        "HKEY_CURRENT_USER\n"
        "HKEY_CURRENT_USER\\Software\n"
        "HKEY_CURRENT_USER\\Software\\Example\n"
        "   1 7468652064656661756c7400\n"
        "  Big 11 0000000001000000\n"
        "  Blob 3 00ff10\n"
        "  Count 4 2a000000\n"
        "  Greeting 1 68656c6c6f00\n"
        "  List 7 61006200630000\n"
        "  Path 2 25484f4d45255c7800\n"
        "HKEY_CURRENT_USER\\Software\\Example\\Größe\n"
        "  Maß 1 67726fc39f00\n"
        "HKEY_CURRENT_USER\\Software\\Example\\GRÖßE (renamed 1)\n"
        "  Ä 1 757070657200\n"
        "  ä (renamed 1) 1 6c6f77657200\n"
        "HKEY_CURRENT_USER\\Software\\Example\\Large\n"
        "  Data 3 20000 bytes 90a67b2ebe273011\n"
        "HKEY_CURRENT_USER\\Software\\Example\\Привет\n"
        "  Мир 1 d0bcd0b8d18000\n",
        "HKEY_LOCAL_MACHINE\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.txt\n"
        "   1 74787466696c6500\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.TXT (renamed 1)\n"
        "  Content 1 746578742f706c61696e00\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\txtfile\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\txtfile\\shell\n"
        "  Verb 1 6f70656e00\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\n"
        "  Version 1 312e3000\n"
        "HKEY_LOCAL_MACHINE\\SYSTEM\n"
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\n"
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\n"
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\n"
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\n"
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts\n"
        "  LogPixels 4 60000000\n",
        "HKEY_USERS\n"
        "HKEY_USERS\\.DEFAULT\n"
        "HKEY_USERS\\.DEFAULT\\Control Panel\n"
        "  Beep 1 79657300\n",
    };
    const std::pair<HKEY, const char*> roots[] = {{HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
                                                  {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
                                                  {HKEY_USERS, "HKEY_USERS"}};
    for (std::size_t i = 0; i < std::size(roots); ++i)
        EXPECT_EQ(dump_tree(roots[i].first, roots[i].second), expected_trees[i]);
    // What the upgrade measured of each key is what listing the key finds.
    for (const auto& [root, root_name] : roots) {
        std::vector<std::pair<std::string, KeyMeasures>> answers;
        query_tree(root, root_name, answers);
    }
    HKEY classes = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", KEY_READ);
    EXPECT_EQ(subkey_names(HKEY_CLASSES_ROOT), subkey_names(classes));
    const std::vector<std::string> notes = keywright::registry::store_notes();
    ASSERT_EQ(notes.size(), 3u);
    const std::string all_notes = notes[0] + "\n" + notes[1] + "\n" + notes[2];
    for (const char* renamed :
         {"'GRÖßE' of HKEY_CURRENT_USER\\Software\\Example is now called 'GRÖßE (renamed 1)'",
          "'ä' of HKEY_CURRENT_USER\\Software\\Example\\GRÖßE (renamed 1) is now called 'ä (renamed 1)'",
          "'.TXT' of HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes is now called '.TXT (renamed 1)'"})
        EXPECT_NE(all_notes.find(renamed), std::string::npos) << renamed << " in\n" << all_notes;

    // The keys' last-write times are kept.
    HKEY software = open_key(HKEY_CURRENT_USER, "Software", KEY_READ);
    char name[1024];
    DWORD capacity = sizeof name;
    FILETIME written{};
    ASSERT_EQ(RegEnumKeyExA(software, 0, name, &capacity, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
    EXPECT_EQ(static_cast<std::int64_t>(written.dwHighDateTime) << 32 | written.dwLowDateTime, example_written);

    // The upgraded store is a store of this build: it opens again as it is,
    // and takes writes.
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    EXPECT_TRUE(keywright::registry::store_notes().empty()) << "upgraded twice";
    HKEY example = open_key(HKEY_CURRENT_USER, "Software\\Example", KEY_ALL_ACCESS);
    EXPECT_EQ(set_text(example, "Greeting", "again"), ERROR_SUCCESS);
    EXPECT_EQ(read_value(example, "Greeting"), std::string("again", 6));
}

// A store of layout 4, made here from one of this build by taking away what
// layout 5 added (the key rows' measures, and the triggers that keep them),
// answers RegQueryInfoKeyA after its upgrade as it did before.
TEST_F(RegistryStore, LayoutFourIsUpgradedAnsweringAsBefore)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Software\\Measured");
    set_bytes(key, "binary", REG_BINARY, std::string(300, 'b'));
    set_text(key, "Größe", "Grüße \xF0\x9D\x84\x9E aus einem längeren Text");
    set_text(key, "short", "x");
    RegCloseKey(create_key(key, "Schlüssel\\Below"));
    RegCloseKey(create_key(key, "Empty"));
    RegDeleteValueA(key, "binary");  // the longest data: measured again
    RegCloseKey(key);
    std::vector<std::pair<std::string, KeyMeasures>> before, after;
    query_tree(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", before);
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string downgrade = "BEGIN;";
    sqlite3_stmt* triggers = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'", -1, &triggers, nullptr);
    while (sqlite3_step(triggers) == SQLITE_ROW)
        downgrade +=
            std::string("DROP TRIGGER \"") + reinterpret_cast<const char*>(sqlite3_column_text(triggers, 0)) + "\";";
    sqlite3_finalize(triggers);
    for (const char* column : {"subkey_count", "longest_subkey", "longest_value_name", "longest_data"})
        downgrade += std::string("ALTER TABLE keys DROP COLUMN ") + column + ";";
    downgrade += "PRAGMA user_version = 4; COMMIT;";
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, downgrade.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);

    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS) << keywright::registry::store_error();
    query_tree(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", after);
    EXPECT_EQ(after, before);
    std::vector<std::string> problems;
    std::string error;
    ASSERT_EQ(keywright::registry::check_store(path, problems, error), ERROR_SUCCESS) << error;
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// Overwriting a value commits one page: the value's own row. (Each commit
// appends the pages it changed to the write-ahead log, a 24-byte header each.)
TEST_F(RegistryStore, AValueOverwriteWritesOnePage)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Software\\Pages");
    for (int i = 0; i < 50; ++i)
        RegCloseKey(create_key(key, ("neighbour " + std::to_string(i)).c_str()));
    ASSERT_EQ(set_text(key, "Value", "first"), ERROR_SUCCESS);
    const auto wal_size = [&] { return fs::file_size(path + "-wal"); };
    std::size_t page_size = 0;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &query, nullptr);
        if (sqlite3_step(query) == SQLITE_ROW)
            page_size = static_cast<std::size_t>(sqlite3_column_int64(query, 0));
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    // The key's longest data, longer than any below: what the key row keeps
    // of its longest data does not change with them.
    ASSERT_EQ(set_text(key, "Longest", std::string(3600, 'l')), ERROR_SUCCESS);
    // Values of every size that fits on a page with its row, short strings
    // as well as data of a few kilobytes.
    for (const std::size_t size : {8, 200, 300, 1000, 2000, 3000}) {
        ASSERT_EQ(set_text(key, "Value", std::string(size, 'v')), ERROR_SUCCESS);
        const auto before = wal_size();
        constexpr int overwrites = 10;
        for (int i = 0; i < overwrites; ++i)
            ASSERT_EQ(set_text(key, "Value", std::string(size - 1, 'v') + std::to_string(i)), ERROR_SUCCESS);
        EXPECT_EQ((wal_size() - before) / (page_size + 24), static_cast<std::uintmax_t>(overwrites))
            << size << "-byte values";
        // Data that grows and shrinks, never the key's longest.
        const auto before_resizes = wal_size();
        for (int i = 0; i < overwrites; ++i)
            ASSERT_EQ(set_text(key, "Value", std::string(size - 1 - i % 2, 'v') + std::to_string(i)), ERROR_SUCCESS);
        EXPECT_EQ((wal_size() - before_resizes) / (page_size + 24), static_cast<std::uintmax_t>(overwrites))
            << size << "-byte values, resized";
    }
}

// A store path that names something other than a regular file is refused at
// once: nothing blocks on a FIFO, and nothing is made beside a device.
TEST_F(RegistryStore, WhatIsNotARegularFileIsRefused)
{
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const bool had_journal = fs::exists("/dev/null-journal");
    for (const std::string& named : {fifo, std::string("/dev/null")}) {
        // In a child, with a time bound: a hang must fail the test, not stall it.
        const int status = run_as(geteuid() == 0 ? 65534 : geteuid(), [&] {
            if (keywright::registry::use_store(named) != ERROR_REGISTRY_IO_FAILED)
                return 1;
            return keywright::registry::store_error().find("not a regular file") != std::string::npos ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << named;
        keywright::registry::StoreInfo info;
        std::string error;
        EXPECT_EQ(keywright::registry::store_info(named, info, error), ERROR_REGISTRY_IO_FAILED) << named;
        EXPECT_EQ(keywright::registry::use_store(named), ERROR_REGISTRY_IO_FAILED) << named;
    }
    EXPECT_EQ(fs::exists("/dev/null-journal"), had_journal);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A store made through a symlink to a file not there yet is private too.
TEST_F(RegistryStore, AStoreMadeThroughASymlinkIsPrivate)
{
    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real" / "store.db", dir / "link.db");
    ASSERT_EQ(keywright::registry::use_store((dir / "link.db").string()), ERROR_SUCCESS);
    RegCloseKey(create_key(HKEY_CURRENT_USER, "Through"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.db"));
    EXPECT_EQ(fs::status(dir / "real" / "store.db").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RegistryStore, DefaultLocationIsPrivatePerUser)
{
    ASSERT_EQ(setenv("XDG_DATA_HOME", dir.c_str(), 1), 0);
    unsetenv("KEYWRIGHT_REGISTRY");
    const pid_t child = spawn([] {
        HKEY key = nullptr;
        return keywright::registry::use_store(keywright::registry::default_store_path()) == ERROR_SUCCESS &&
               RegCreateKeyA(HKEY_CURRENT_USER, "Default", &key) == ERROR_SUCCESS;
    });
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

// A store deleted (with its WAL and index) and made again by another process
// while this one has it open is the new one for this process a moment later:
// its reads are the new store's, and its writes go there, where others see
// them, rather than into a file nobody else can reach.
TEST_F(RegistryStore, AStoreDeletedAndMadeAgainIsUsedInstead)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Shared");
    ASSERT_EQ(set_text(key, "V", "old"), ERROR_SUCCESS);
    ASSERT_EQ(read_value(key, "V"), std::string("old", 4));
    RegCloseKey(key);
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(path + suffix);
    ASSERT_EQ(wait_for(spawn([] { return set_text(create_key(HKEY_CURRENT_USER, "Shared"), "V", "new") == 0; })), 0);
    // The path is looked at at most every tenth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    key = open_key(HKEY_CURRENT_USER, "Shared", KEY_ALL_ACCESS);
    EXPECT_EQ(read_value(key, "V"), std::string("new", 4));
    ASSERT_EQ(set_text(key, "Mine", "here"), ERROR_SUCCESS);
    EXPECT_EQ(wait_for(spawn([] {
                  return read_value(open_key(HKEY_CURRENT_USER, "Shared", KEY_READ), "Mine") == std::string("here", 5);
              })),
              0);
}

// A store named through a symbolic link that is then pointed at another
// store is that other store a moment later, as a new process would find it.
TEST_F(RegistryStore, AStoreLinkPointedElsewhereIsFollowed)
{
    const std::string first = path + ".first", second = path + ".second";
    for (const std::string& store : {second, first}) {
        ASSERT_EQ(keywright::registry::use_store(store), ERROR_SUCCESS);
        ASSERT_EQ(set_text(create_key(HKEY_CURRENT_USER, "Shared"), "V", store), ERROR_SUCCESS);
    }
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    fs::create_symlink(first, path);
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = open_key(HKEY_CURRENT_USER, "Shared", KEY_READ);
    EXPECT_EQ(read_value(key, "V"), first + std::string(1, '\0'));
    RegCloseKey(key);
    // Swapped as an administrator would: a new link renamed over the old one.
    fs::create_symlink(second, path + ".new");
    fs::rename(path + ".new", path);
    // The path is looked at at most every tenth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    key = open_key(HKEY_CURRENT_USER, "Shared", KEY_READ);
    EXPECT_EQ(read_value(key, "V"), second + std::string(1, '\0'));
}

// A read between calls keeps what SQLite read for the next call while nobody
// commits: another process's commit still shows at the next read, right
// after the last call and after a pause. The key has too many values to be
// cached whole, so that a value not read before is read from the store.
TEST_F(RegistryStore, AnotherProcessWriteShowsAtTheNextReadAfterAPause)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Large");
    ASSERT_EQ(keywright::registry::begin_batch(), ERROR_SUCCESS);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(set_text(key, ("V" + std::to_string(i)).c_str(), "old"), ERROR_SUCCESS);
    ASSERT_EQ(keywright::registry::end_batch(true), ERROR_SUCCESS);
    for (const int pause_ms : {0, 200}) {
        SCOPED_TRACE(std::to_string(pause_ms) + " ms between the last read and the commit");
        const std::string changed = "V" + std::to_string(pause_ms), added = "New" + std::to_string(pause_ms);
        ChildOnCue writer(path, [&] {
            HKEY large = open_key(HKEY_CURRENT_USER, "Large", KEY_ALL_ACCESS);
            return set_text(large, changed.c_str(), "new") == ERROR_SUCCESS &&
                   set_text(large, added.c_str(), "added") == ERROR_SUCCESS;
        });
        ASSERT_EQ(read_value(key, "V1"), std::string("old", 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        ASSERT_EQ(writer.run(), 0);
        EXPECT_EQ(read_value(key, changed.c_str()), std::string("new", 4));
        EXPECT_EQ(read_value(key, added.c_str()), std::string("added", 6));
    }
}

// Another process's commits, followed through the record each writer keeps
// of what it changed, leave nothing stale: a value, a value deleted, a subkey
// deleted, read right after the write that changed it returned (each step
// told through shared memory), is never older than that write, however the
// reads and commits interleave.
TEST_F(RegistryStore, AReaderNeverSeesLessThanAnotherProcessesWritesThatReturned)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY keys[3];
    for (int k = 0; k < 3; ++k) {
        keys[k] = create_key(HKEY_CURRENT_USER, ("Followed\\K" + std::to_string(k)).c_str());
        ASSERT_EQ(set_text(keys[k], "V", "0"), ERROR_SUCCESS);
    }
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* returned = new (shared) std::atomic<int>(0);  // the last step whose writes returned
    constexpr int steps = 3000;
    const auto name = [](const char* stem, int step) { return stem + std::to_string(step); };
    // Each step writes V of one key; every 10th adds a value to K0 and deletes
    // the one added 10 steps before; every 30th does the same with a subkey
    // of K1.
    const pid_t writer = spawn([&] {
        HKEY own[3];
        for (int k = 0; k < 3; ++k) {
            if (RegOpenKeyExA(HKEY_CURRENT_USER, ("Followed\\K" + std::to_string(k)).c_str(), 0, KEY_ALL_ACCESS,
                              &own[k]) != ERROR_SUCCESS)
                return false;
        }
        for (int step = 1; step <= steps; ++step) {
            if (set_text(own[step % 3], "V", std::to_string(step)) != ERROR_SUCCESS)
                return false;
            if (step % 10 == 0 && (set_text(own[0], name("Extra", step).c_str(), "x") != ERROR_SUCCESS ||
                                   (step > 10 && RegDeleteValueA(own[0], name("Extra", step - 10).c_str()) != 0)))
                return false;
            if (step % 30 == 0) {
                HKEY sub = nullptr;
                if (RegCreateKeyA(own[1], name("Sub", step).c_str(), &sub) != ERROR_SUCCESS ||
                    (step > 30 && RegDeleteKeyA(own[1], name("Sub", step - 30).c_str()) != ERROR_SUCCESS))
                    return false;
                RegCloseKey(sub);
            }
            returned->store(step);
        }
        return true;
    });

    std::vector<std::string> stale;
    const auto at_least = [&](int k, int step, const char* after) {
        // One call with room for any step's number: a size asked first could
        // be outgrown by the next write.
        char text[32] = {};
        DWORD size = sizeof text - 1;
        const LONG status = RegQueryValueExA(keys[k], "V", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
        const int read = std::atoi(text);
        if (status != ERROR_SUCCESS || read < step)
            stale.push_back("K" + std::to_string(k) + "\\V read " + std::to_string(read) + " (status " +
                            std::to_string(status) + ") after " + after);
    };
    long rounds = 0;
    for (int seen = 0; seen < steps && stale.empty(); ++rounds) {
        seen = returned->load();
        const std::string after = "step " + std::to_string(seen) + " returned";
        for (int k = 0; k < 3; ++k)
            at_least(k, seen - ((seen - k) % 3 + 3) % 3, after.c_str());
        // Missing only once deleted, which a later step did.
        if (const int extra = seen / 10 * 10; extra >= 10) {
            LONG status = ERROR_SUCCESS;
            read_value(keys[0], name("Extra", extra).c_str(), nullptr, &status);
            if (status != ERROR_SUCCESS)
                at_least((extra + 9) % 3, extra + 9, (name("Extra", extra) + " missing, " + after).c_str());
        }
        if (const int sub = seen / 30 * 30; sub >= 30) {
            HKEY opened = nullptr;
            if (RegOpenKeyExA(keys[1], name("Sub", sub).c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS)
                RegCloseKey(opened);
            else
                at_least((sub + 29) % 3, sub + 29, (name("Sub", sub) + " missing, " + after).c_str());
        }
    }
    EXPECT_EQ(wait_for(writer), 0);
    munmap(shared, sizeof(std::atomic<int>));
    EXPECT_TRUE(stale.empty()) << stale.front();
    EXPECT_GT(rounds, steps / 10) << "the reader read too seldom to follow the commits";
}

// A process that has read and then makes no call for a while holds nothing
// of the store: a checkpoint of another process's commits finishes, and
// the WAL can be emptied.
TEST_F(RegistryStore, AnIdleReaderLetsTheLogBeCheckpointed)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Idle");
    ASSERT_EQ(set_text(key, "V", "old"), ERROR_SUCCESS);
    ChildOnCue writer(path, [] {
        HKEY idle = open_key(HKEY_CURRENT_USER, "Idle", KEY_ALL_ACCESS);
        return set_text(idle, "V", "new") == ERROR_SUCCESS;
    });
    ASSERT_EQ(read_value(key, "V"), std::string("old", 4));
    ASSERT_EQ(writer.run(), 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto checkpoint_blocked = [db] {
        sqlite3_stmt* checkpoint = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &checkpoint, nullptr);
        const bool blocked = sqlite3_step(checkpoint) != SQLITE_ROW || sqlite3_column_int(checkpoint, 0) != 0;
        sqlite3_finalize(checkpoint);
        return blocked;
    };
    // A generous bound for a loaded machine; "a while" is far shorter.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool blocked = true;
    while ((blocked = checkpoint_blocked()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sqlite3_close(db);
    EXPECT_FALSE(blocked);
    EXPECT_EQ(fs::file_size(path + "-wal"), 0u);
    EXPECT_EQ(read_value(key, "V"), std::string("new", 4));
}

// A process that reads all the time, while another commits all the time,
// lets SQLite's automatic checkpoints finish now and then: the WAL starts
// again from its beginning instead of growing with every commit.
TEST_F(RegistryStore, ABusyReaderLetsTheLogStartAgain)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Busy");
    ASSERT_EQ(set_text(key, "V", "0"), ERROR_SUCCESS);
    constexpr int commits = 5000;  // a page each, five times what a checkpoint lets the WAL hold
    ChildOnCue writer(path, [] {
        HKEY busy = open_key(HKEY_CURRENT_USER, "Busy", KEY_ALL_ACCESS);
        for (int i = 1; i <= commits; ++i) {
            if (set_text(busy, "V", std::to_string(i)) != ERROR_SUCCESS)
                return false;
        }
        return true;
    });
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load())
            read_value(key, "V");
    });
    EXPECT_EQ(writer.run(), 0);
    done = true;
    reader.join();
    EXPECT_EQ(read_value(key, "V"), std::to_string(commits) + '\0');
    // A WAL of 4 KiB pages: its header, then each page with a header of its own.
    const auto frames = (fs::file_size(path + "-wal") - 32) / (4096 + 24);
    EXPECT_LT(frames, 3000u);
}

}  // namespace
