// The machine store: HKEY_LOCAL_MACHINE (and the roots below it) served to
// every user from one file that its owner alone writes, as Windows serves it
// to standard users and administrators. Each case runs its users as real
// processes on real files: root, and the user nobody.

#include "keywright/key.h"
#include "posix/registry_store.h"
#include "support/as_other_user.h"
#include "support/child_process.h"
#include "support/registry_helpers.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace keywright::testing;
namespace registry = keywright::registry;

// What a child found wrong, a line each.
class Findings {
public:
    void expect(bool held, const std::string& what)
    {
        if (!held)
            text_ += what + "\n";
    }
    void expect_status(LONG status, LONG expected, const std::string& what)
    {
        expect(status == expected, what + ": " + std::to_string(status) + ", not " + std::to_string(expected));
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string text_of(HKEY key, const char* name)
{
    const std::string data = read_value(key, name);
    return data.empty() ? data : data.substr(0, data.size() - 1);  // without its NUL
}

// The value `name` of the key at `path` below `root`, opened for reading;
// empty when either is missing.
std::string text_at(HKEY root, const char* path, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::string text = text_of(key, name);
    RegCloseKey(key);
    return text;
}

LONG write_text(HKEY root, const char* path, const char* name, const char* text)
{
    HKEY key = nullptr;
    LONG status = RegCreateKeyA(root, path, &key);
    if (status == ERROR_SUCCESS) {
        status = set_text(key, name, text);
        RegCloseKey(key);
    }
    return status;
}

bool key_exists(HKEY root, const char* path)
{
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS)
        RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Fails the test with what a child found wrong, if anything.
void expect_clean(const std::string& report)
{
    EXPECT_EQ(report, "");
}

class MachineStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "running as two users needs root";
        // Every user must reach the stores; the test process holds no store file.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(registry::use_store(":memory:"), ERROR_SUCCESS);
        fs::create_directory(dir / "nobody");
        ASSERT_EQ(chown((dir / "nobody").c_str(), other_user, other_user), 0);
        ASSERT_EQ(chmod((dir / "nobody").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        registry::use_machine_store(registry::default_machine_store_path());
        registry::use_store(":memory:");
    }

    void make_machine_store()
    {
        std::string error;
        ASSERT_EQ(registry::make_machine_store(machine, error), ERROR_SUCCESS) << error;
    }

    // Runs `body` (returning what it found wrong) in a child as `uid`, on the
    // user store `user_store` and this test's machine store.
    template <class Body>
    ReportingChild start_on_stores(uid_t uid, const std::string& user_store, Body body)
    {
        return start_as(uid, [this, user_store, body]() -> std::string {
            if (registry::use_machine_store(machine) != ERROR_SUCCESS ||
                registry::use_store(user_store) != ERROR_SUCCESS)
                return "the stores did not open: " + registry::store_error();
            return body();
        });
    }
    template <class Body>
    std::string on_stores(uid_t uid, const std::string& user_store, Body body)
    {
        return finish(start_on_stores(uid, user_store, std::move(body)));
    }

    // Root writes the value `name` of the key at `path` below HKEY_LOCAL_MACHINE,
    // and lets go of the stores (the last to close a store folds its WAL in
    // and removes it: its readers then read it without locks).
    void write_as_root(const char* path, const char* name, const char* text)
    {
        expect_clean(on_stores(0, root_store, [=] {
            Findings found;
            found.expect_status(write_text(HKEY_LOCAL_MACHINE, path, name, text), ERROR_SUCCESS,
                                std::string("root writing ") + path);
            found.expect_status(registry::use_store(":memory:"), ERROR_SUCCESS, "letting go");
            return found.text();
        }));
    }

    TemporaryDirectory temporary{"machine"};
    fs::path dir = temporary.path();
    std::string machine = (dir / "lib" / "keywright" / "machine.db").string();
    std::string root_store = (dir / "root.db").string();
    std::string other_store = (dir / "nobody" / "registry.db").string();
};

TEST_F(MachineStore, EveryUserSeesTheSameMachineKeysAndKeepsTheirOwnUserKeys)
{
    make_machine_store();
    expect_clean(on_stores(0, root_store, [] {
        Findings found;
        found.expect(registry::machine_store_in_use(), "root: no machine store in use");
        found.expect(!registry::machine_store_is_read_only(), "root: the machine store read-only");
        found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Acme", "Version", "7"), ERROR_SUCCESS,
                            "root writing HKLM");
        found.expect_status(write_text(HKEY_CLASSES_ROOT, ".acme", "", "Acme.Document"), ERROR_SUCCESS,
                            "root writing HKCR");
        found.expect_status(write_text(HKEY_CURRENT_USER, "Software\\Acme", "Owner", "root"), ERROR_SUCCESS,
                            "root writing HKCU");
        return found.text();
    }));
    const auto reader = [] {
        Findings found;
        found.expect(registry::machine_store_in_use(), "no machine store in use");
        found.expect(text_at(HKEY_LOCAL_MACHINE, "Software\\Acme", "Version") == "7", "HKLM value not seen");
        found.expect(text_at(HKEY_CLASSES_ROOT, ".acme", "") == "Acme.Document", "HKCR value not seen");
        found.expect(text_at(HKEY_LOCAL_MACHINE, "Software\\Classes\\.acme", "") == "Acme.Document",
                     "HKCR not below HKLM");
        found.expect(!key_exists(HKEY_CURRENT_USER, "Software\\Acme"), "another user's HKCU key seen");
        return found.text();
    };
    expect_clean(on_stores(other_user, other_store, [&] {
        Findings found;
        found.expect(registry::machine_store_is_read_only(), "the machine store not read-only");
        return found.text() + reader();
    }));
    expect_clean(on_stores(0, (dir / "second-root.db").string(), reader));
}

// A standard user opening or creating a machine key with any right that
// writes, or deleting one, is refused with ERROR_ACCESS_DENIED; as on
// Windows, the key is looked up first, so that one that is not there is
// ERROR_FILE_NOT_FOUND whatever was asked of it. Reads work, and their own
// keys stay theirs to write.
TEST_F(MachineStore, AStandardUsersWritesToTheMachineKeysAreRefusedAndTheirReadsWork)
{
    make_machine_store();
    write_as_root("Software\\Acme\\Sub", "Version", "7");
    expect_clean(on_stores(other_user, other_store, [] {
        Findings found;
        struct Refused {
            const char* what;
            std::function<LONG()> call;
            LONG expected = ERROR_ACCESS_DENIED;
        };
        HKEY key = nullptr;
        const auto open_with = [&key](HKEY root, const char* path, REGSAM access) {
            return [&key, root, path, access] {
                const LONG status = RegOpenKeyExA(root, path, 0, access, &key);
                if (status == ERROR_SUCCESS)
                    RegCloseKey(key);
                return status;
            };
        };
        const Refused refused[] = {
            {"open KEY_SET_VALUE", open_with(HKEY_LOCAL_MACHINE, "Software\\Acme", KEY_SET_VALUE)},
            {"open KEY_CREATE_SUB_KEY", open_with(HKEY_LOCAL_MACHINE, "Software\\Acme", KEY_CREATE_SUB_KEY)},
            {"open DELETE", open_with(HKEY_LOCAL_MACHINE, "Software\\Acme", DELETE)},
            {"open KEY_WRITE", open_with(HKEY_LOCAL_MACHINE, "Software\\Acme", KEY_WRITE)},
            {"open KEY_ALL_ACCESS", open_with(HKEY_LOCAL_MACHINE, "Software\\Acme", KEY_ALL_ACCESS)},
            {"open GENERIC_WRITE", open_with(HKEY_LOCAL_MACHINE, "Software\\Acme", GENERIC_WRITE)},
            {"open the root KEY_WRITE", open_with(HKEY_LOCAL_MACHINE, "", KEY_WRITE)},
            {"open HKCR KEY_SET_VALUE", open_with(HKEY_CLASSES_ROOT, "", KEY_SET_VALUE)},
            {"open HKCC KEY_WRITE", open_with(HKEY_CURRENT_CONFIG, "", KEY_WRITE)},
            {"create a new key", [&key] { return RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Acme\\New", &key); }},
            {"create an existing key", [&key] { return RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Acme", &key); }},
            {"create below HKCR", [&key] { return RegCreateKeyA(HKEY_CLASSES_ROOT, ".new", &key); }},
            {"delete a key", [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Acme\\Sub"); }},
            {"delete a tree",
             [] {
                 std::error_code failure;
                 keywright::key_view(HKEY_LOCAL_MACHINE).delete_tree("Software\\Acme", failure);
                 return static_cast<LONG>(failure.value());
             }},
            {"set a value on the root", [] { return set_text(HKEY_LOCAL_MACHINE, "x", "y"); }},
            {"delete a value of the root", [] { return RegDeleteValueA(HKEY_LOCAL_MACHINE, "x"); }},
            {"set a value on HKCR", [] { return set_text(HKEY_CLASSES_ROOT, "x", "y"); }},
            {"delete a standard key", [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"); }},
            {"create below a missing key",
             [&key] { return RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\No\\New", &key); }},
            {"open a missing key KEY_WRITE", open_with(HKEY_LOCAL_MACHINE, "Software\\No", KEY_WRITE),
             ERROR_FILE_NOT_FOUND},
            {"open below a missing key KEY_SET_VALUE",
             open_with(HKEY_LOCAL_MACHINE, "Software\\No\\Sub", KEY_SET_VALUE), ERROR_FILE_NOT_FOUND},
            {"open a missing HKCR key DELETE", open_with(HKEY_CLASSES_ROOT, ".none", DELETE), ERROR_FILE_NOT_FOUND},
            {"delete a missing key", [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Acme\\None"); },
             ERROR_FILE_NOT_FOUND},
            {"delete below a missing key", [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\No\\Sub"); },
             ERROR_FILE_NOT_FOUND},
        };
        for (const Refused& c : refused)
            found.expect_status(c.call(), c.expected, c.what);

        HKEY read = nullptr;
        found.expect_status(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Acme", 0, KEY_READ, &read), ERROR_SUCCESS,
                            "open KEY_READ");
        found.expect(subkey_names(read) == std::vector<std::string>{"Sub"}, "subkeys not listed");
        found.expect_status(set_text(read, "x", "y"), ERROR_ACCESS_DENIED, "set through KEY_READ");
        RegCloseKey(read);
        found.expect(text_at(HKEY_LOCAL_MACHINE, "Software\\Acme\\Sub", "Version") == "7", "value not read");
        HKEY most = nullptr;
        found.expect_status(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Acme", 0, MAXIMUM_ALLOWED, &most),
                            ERROR_SUCCESS, "open MAXIMUM_ALLOWED");
        found.expect_status(set_text(most, "x", "y"), ERROR_ACCESS_DENIED, "set through MAXIMUM_ALLOWED");
        found.expect(subkey_names(most) == std::vector<std::string>{"Sub"}, "MAXIMUM_ALLOWED does not read");
        RegCloseKey(most);
        found.expect_status(write_text(HKEY_CURRENT_USER, "Software\\Acme", "Mine", "yes"), ERROR_SUCCESS,
                            "write to HKCU");
        return found.text();
    }));
    expect_clean(on_stores(0, root_store, [] {
        Findings found;
        found.expect(key_exists(HKEY_LOCAL_MACHINE, "Software\\Acme\\Sub"), "a key was deleted");
        found.expect(!key_exists(HKEY_LOCAL_MACHINE, "Software\\Acme\\New"), "a key was made");
        found.expect(!key_exists(HKEY_CLASSES_ROOT, ".new"), "a class key was made");
        return found.text();
    }));
}

TEST_F(MachineStore, TheFilesOwnModesRefuseOtherUsersADirectWrite)
{
    mode_t mask = umask(077);  // the modes do not depend on the maker's umask
    make_machine_store();
    umask(mask);
    struct stat file {
    }, directory{};
    ASSERT_EQ(stat(machine.c_str(), &file), 0);
    ASSERT_EQ(stat(fs::path(machine).parent_path().c_str(), &directory), 0);
    EXPECT_EQ(file.st_mode & 07777, 0644u);
    EXPECT_EQ(directory.st_mode & 07777, 0755u);
    EXPECT_EQ(file.st_uid, 0u);
    expect_clean(report_as(other_user, [this] {
        Findings found;
        const int fd = open(machine.c_str(), O_WRONLY);
        found.expect(fd < 0 && errno == EACCES, "the store file opened for writing");
        const std::string beside = fs::path(machine).parent_path() / "other.db";
        const int made = open(beside.c_str(), O_WRONLY | O_CREAT, 0644);
        found.expect(made < 0 && errno == EACCES, "a file made beside the store");
        return found.text();
    }));
}

// Made where a file or a link is already: refused, and nothing is changed
// there or where the link points.
TEST_F(MachineStore, IsMadeOnlyWhereNoFileIs)
{
    fs::create_directories(fs::path(machine).parent_path());
    const std::string target = (dir / "target.db").string();
    struct Existing {
        const char* situation;
        std::function<void()> make;
    };
    const Existing cases[] = {
        {"a file", [this] { std::ofstream(machine) << "kept"; }},
        {"a link to nothing", [&] { fs::create_symlink(target, machine); }},
        {"a link to a file",
         [&] {
             std::ofstream(target) << "kept";
             fs::create_symlink(target, machine);
         }},
    };
    for (const Existing& c : cases) {
        c.make();
        std::string error;
        EXPECT_NE(registry::make_machine_store(machine, error), ERROR_SUCCESS) << c.situation;
        EXPECT_FALSE(error.empty()) << c.situation;
        if (fs::exists(target)) {
            EXPECT_EQ(fs::file_size(target), 4u) << c.situation;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.situation;
        }
        if (!fs::is_symlink(machine)) {
            EXPECT_EQ(fs::file_size(machine), 4u) << c.situation;
        }
        fs::remove(machine);
        fs::remove(target);
    }
}

// A pipe between the test and a child: one side waits for the other's byte.
class Cue {
public:
    Cue()
    {
        if (pipe(ends_) != 0)
            ends_[0] = ends_[1] = -1;
    }
    ~Cue()
    {
        for (const int end : ends_)
            if (end >= 0)
                close(end);
    }
    Cue(const Cue&) = delete;
    Cue& operator=(const Cue&) = delete;

    bool give() const
    {
        const char byte = 1;
        return write(ends_[1], &byte, 1) == 1;
    }
    bool wait() const
    {
        char byte = 0;
        return read(ends_[0], &byte, 1) == 1;
    }

private:
    int ends_[2] = {-1, -1};
};

// The owner's change reaches a reader that has the key open, at its next call
// (on that key, after calls on its own keys alone), and the reader's watch:
// a write; and a store deleted (with its WAL and index) and made again, also
// while another process had the store open (the reader then read it through
// its WAL).
TEST_F(MachineStore, TheOwnersChangeIsSeenAtOnceByAReaderWithTheKeyOpen)
{
    struct Change {
        const char* what;
        bool held;        // another process has the store open, its WAL there, until the reader has looked
        bool made_again;  // a store of its own keys: the reader names the key by its path
        std::function<void()> apply;
    };
    const auto make_again = [this] {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(machine + suffix);
        make_machine_store();
        write_as_root("Software\\Acme", "Version", "2");
        // The reader looks whether the path names another file at most every
        // tenth of a second: its next call comes later than that.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    const Change changes[] = {
        {"written", false, false, [this] { write_as_root("Software\\Acme", "Version", "2"); }},
        {"deleted and made again", false, true, make_again},
        {"deleted and made again while another process had it open", true, true, make_again},
    };
    for (const Change& change : changes) {
        for (const bool watching : {false, true}) {
            SCOPED_TRACE(std::string(change.what) + (watching ? ", watching" : ", not watching"));
            fs::remove_all(dir / "lib");
            make_machine_store();
            write_as_root("Software\\Acme", "Version", "1");
            Cue held, let_go;
            ReportingChild holder;
            if (change.held) {
                holder = start_on_stores(0, root_store, [&] {
                    Findings found;
                    found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Held", "x", "y"), ERROR_SUCCESS,
                                        "the holder's write");
                    found.expect(held.give() && let_go.wait(), "no word from the test");
                    return found.text();
                });
                ASSERT_TRUE(held.wait());
            }
            Cue ready, go;
            const ReportingChild reader = start_on_stores(other_user, other_store, [&] {
                Findings found;
                HKEY key = nullptr;
                found.expect_status(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Acme", 0, KEY_READ, &key),
                                    ERROR_SUCCESS, "open");
                found.expect(text_of(key, "Version") == "1", "first value not read");
                int watch = -1;
                if (watching)
                    found.expect_status(registry::watch_key(key, false, REG_NOTIFY_CHANGE_LAST_SET, watch),
                                        ERROR_SUCCESS, "watch");
                found.expect(ready.give() && go.wait(), "no word from the test");
                found.expect_status(write_text(HKEY_CURRENT_USER, "Software\\Own", "x", "y"), ERROR_SUCCESS,
                                    "a write of the reader's own");
                if (watching) {
                    pollfd changed{watch, POLLIN, 0};
                    found.expect(poll(&changed, 1, 10000) == 1, "the watch did not fire");
                    registry::end_key_watch(watch);
                }
                const std::string seen = change.made_again ? text_at(HKEY_LOCAL_MACHINE, "Software\\Acme", "Version")
                                                           : text_of(key, "Version");
                found.expect(seen == "2", "the owner's change not seen: " + seen);
                return found.text();
            });
            ASSERT_TRUE(ready.wait());
            change.apply();
            ASSERT_TRUE(go.give());
            expect_clean(finish(reader));
            if (change.held) {
                ASSERT_TRUE(let_go.give());
                expect_clean(finish(holder));
            }
        }
    }
}

TEST_F(MachineStore, WithoutOneTheMachineKeysAreEachUsersOwnAsBefore)
{
    const auto writer = [](const char* name) {
        return [name] {
            Findings found;
            found.expect(!registry::machine_store_in_use(), "a machine store in use");
            found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Mine", name, "here"), ERROR_SUCCESS,
                                "write to HKLM");
            return found.text();
        };
    };
    expect_clean(on_stores(0, root_store, writer("root")));
    expect_clean(on_stores(other_user, other_store, writer("nobody")));
    expect_clean(on_stores(0, root_store, [] {
        Findings found;
        HKEY key = nullptr;
        found.expect_status(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Mine", 0, KEY_READ, &key), ERROR_SUCCESS,
                            "open");
        found.expect(value_names(key) == std::vector<std::string>{"root"}, "not root's own");
        return found.text();
    }));
}

TEST_F(MachineStore, AnInMemoryStoreHoldsEveryRootItself)
{
    make_machine_store();
    write_as_root("Software\\Acme", "Version", "7");
    expect_clean(on_stores(other_user, ":memory:", [] {
        Findings found;
        found.expect(!registry::machine_store_in_use(), "a machine store in use");
        found.expect(!key_exists(HKEY_LOCAL_MACHINE, "Software\\Acme"), "the machine store read");
        found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Private", "x", "y"), ERROR_SUCCESS,
                            "write to HKLM");
        return found.text();
    }));
}

// Keys that a user's store held below HKEY_LOCAL_MACHINE before the machine
// store was made stay in it: hidden while the machine store is there, seen
// again once it is gone.
TEST_F(MachineStore, TheUsersOwnMachineKeysAreKeptBesideIt)
{
    const auto sees_old = [](bool expected) {
        return [expected] {
            Findings found;
            found.expect(key_exists(HKEY_LOCAL_MACHINE, "Software\\Old") == expected,
                         expected ? "the user's own key lost" : "the user's own key shown");
            return found.text();
        };
    };
    expect_clean(on_stores(0, root_store, [] {
        Findings found;
        found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Old", "x", "y"), ERROR_SUCCESS, "write");
        return found.text();
    }));
    make_machine_store();
    expect_clean(on_stores(0, root_store, sees_old(false)));
    fs::remove(machine);
    expect_clean(on_stores(0, root_store, sees_old(true)));
}

// A child forked with machine keys open gives up the connections to both
// stores it inherited and opens its own: its handles keep their keys.
TEST_F(MachineStore, AForkedChildWritesThroughTheMachineKeysItInherited)
{
    make_machine_store();
    expect_clean(on_stores(0, root_store, [] {
        Findings found;
        HKEY machine = create_key(HKEY_LOCAL_MACHINE, "Software\\Acme");
        HKEY user = create_key(HKEY_CURRENT_USER, "Software\\Acme");
        found.expect_status(set_text(machine, "Writer", "parent"), ERROR_SUCCESS, "parent's write");
        const pid_t child = run_in_child([machine, user] {
            return set_text(machine, "Writer", "child") == ERROR_SUCCESS &&
                   set_text(user, "Writer", "child") == ERROR_SUCCESS;
        });
        found.expect(wait_for(child, std::chrono::seconds(30)) == 0, "the child's writes failed");
        found.expect(text_of(machine, "Writer") == "child", "the child's machine write not seen");
        found.expect(text_of(user, "Writer") == "child", "the child's user write not seen");
        return found.text();
    }));
}

// The owner's batch holds writes to both stores: all of them or none.
TEST_F(MachineStore, TheOwnersBatchCoversBothStores)
{
    make_machine_store();
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        expect_clean(on_stores(0, root_store, [commit] {
            Findings found;
            found.expect_status(registry::begin_batch(), ERROR_SUCCESS, "begin");
            found.expect_status(write_text(HKEY_CURRENT_USER, "Software\\Batch", "x", "user"), ERROR_SUCCESS,
                                "write HKCU");
            found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Batch", "x", "machine"), ERROR_SUCCESS,
                                "write HKLM");
            found.expect_status(registry::end_batch(commit), ERROR_SUCCESS, "end");
            return found.text();
        }));
        expect_clean(on_stores(0, root_store, [commit] {
            Findings found;
            found.expect(key_exists(HKEY_CURRENT_USER, "Software\\Batch") == commit, "HKCU");
            found.expect(key_exists(HKEY_LOCAL_MACHINE, "Software\\Batch") == commit, "HKLM");
            return found.text();
        }));
    }
}

// A program that returns from main while another thread ends batches over
// both stores keeps each batch whole or not at all: exit waits for a batch
// being committed, and one that begins to end after exit began is rolled
// back, rather than its machine part committed alone.
TEST_F(MachineStore, AProgramEndingWhileAThreadEndsBatchesKeepsEachWhole)
{
    make_machine_store();
    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = run_in_child([&] {
            if (registry::use_machine_store(machine) != ERROR_SUCCESS ||
                registry::use_store(root_store) != ERROR_SUCCESS)
                return false;
            HKEY machine_key = nullptr, user_key = nullptr;
            if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Both", &machine_key) != ERROR_SUCCESS ||
                RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Both", &user_key) != ERROR_SUCCESS)
                return false;
            std::thread([machine_key, user_key, round] {
                for (int batch = 0;; ++batch) {
                    const std::string count = std::to_string(round) + "." + std::to_string(batch);
                    registry::begin_batch();
                    set_text(machine_key, "Count", count);
                    set_text(user_key, "Count", count);
                    registry::end_batch(true);
                }
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + round % 10));
            std::exit(0);  // as returning from main does
        });
        ASSERT_EQ(wait_for(child, std::chrono::seconds(30)), 0);
        expect_clean(on_stores(0, root_store, [] {
            Findings found;
            const std::string in_machine = text_at(HKEY_LOCAL_MACHINE, "Software\\Both", "Count");
            const std::string in_user = text_at(HKEY_CURRENT_USER, "Software\\Both", "Count");
            found.expect(in_machine == in_user,
                         "a batch split: the machine store holds " + in_machine + ", the user's store " + in_user);
            return found.text();
        }));
    }
}

}  // namespace

// A machine store that cannot be opened (unreadable to the user, damaged,
// empty), or that anyone may have put there (another user's file, a file in
// a directory every user may write), fails the calls on the machine keys alone:
// the user's own keys stay theirs to read and write, and the machine keys'
// failure names the machine store and says why.
TEST_F(MachineStore, OneThatCannotBeOpenedFailsTheMachineKeysAloneAndTheUsersOwnWork)
{
    struct Breakage {
        const char* what;
        std::function<void(const std::string&)> apply;
        std::string says;
    };
    const std::string machine_dir = fs::path(machine).parent_path();
    const Breakage breakages[] = {
        {"unreadable to the user", [](const std::string& file) { ASSERT_EQ(chmod(file.c_str(), 0600), 0); },
         "unable to open database file (Permission denied)"},
        {"in a directory the user may not enter",
         [&](const std::string&) { ASSERT_EQ(chmod(machine_dir.c_str(), 0700), 0); }, "Permission denied"},
        {"damaged",
         [](const std::string& file) {
             std::ofstream out(file, std::ios::binary | std::ios::trunc);
             out << std::string(8192, 'x');
         },
         "not a database"},
        {"empty", [](const std::string& file) { std::ofstream(file, std::ios::trunc); },
         "the file is empty, not a machine store, and was left as it is (once it is removed, HKEY_LOCAL_MACHINE is in "
         "each user's own store again"},
        {"in a directory every user may write",
         [&](const std::string&) { ASSERT_EQ(chmod(machine_dir.c_str(), 01777), 0); },
         machine + " is not used as the machine store: it lies in " + machine_dir + ", which every user may write"},
    };
    for (const Breakage& breakage : breakages) {
        SCOPED_TRACE(breakage.what);
        fs::remove_all(dir / "lib");
        make_machine_store();
        write_as_root("Software\\Acme", "Version", "1");
        breakage.apply(machine);
        expect_clean(on_stores(other_user, other_store, [&] {
            Findings found;
            found.expect_status(write_text(HKEY_CURRENT_USER, "Software\\Own", "x", "y"), ERROR_SUCCESS,
                                "the user's own write");
            found.expect(text_at(HKEY_CURRENT_USER, "Software\\Own", "x") == "y", "the user's own value not read");
            HKEY key = nullptr;
            const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Acme", 0, KEY_READ, &key);
            found.expect(status != ERROR_SUCCESS, "a machine key opened from a store that cannot be");
            const std::string error = registry::store_error();
            found.expect(error.find("machine") != std::string::npos && error.find(breakage.says) != std::string::npos,
                         "the failure does not name the machine store and say why: " + error);
            return found.text();
        }));
    }
}

// A machine store that a user keeps in a directory of their own (as a test or
// a single user makes one) is served to that user; one in a directory that
// its group may write, when that group may write the store too (its members
// are among its writers), is served to everyone.
TEST_F(MachineStore, OneOfItsDirectorysOwnerOrInAGroupWrittenDirectoryIsServed)
{
    struct Setting {
        const char* what;
        std::function<void(const std::string& file, const std::string& directory)> apply;
        std::vector<uid_t> readers;
    };
    const Setting settings[] = {
        {"the directory's owner's",
         [](const std::string& file, const std::string& directory) {
             ASSERT_EQ(chown(directory.c_str(), other_user, other_user), 0);
             ASSERT_EQ(chown(file.c_str(), other_user, other_user), 0);
         },
         {other_user}},
        {"in a directory its group may write, the group writing the store",
         [](const std::string& file, const std::string& directory) {
             ASSERT_EQ(chmod(directory.c_str(), 0775), 0);
             ASSERT_EQ(chmod(file.c_str(), 0664), 0);
         },
         {other_user, 0}},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.what);
        fs::remove_all(dir / "lib");
        make_machine_store();
        write_as_root("Software\\Acme", "Version", "1");
        setting.apply(machine, fs::path(machine).parent_path());
        for (const uid_t uid : setting.readers) {
            expect_clean(on_stores(uid, uid == 0 ? root_store : other_store, [] {
                Findings found;
                found.expect(text_at(HKEY_LOCAL_MACHINE, "Software\\Acme", "Version") == "1",
                             "not served: " + registry::store_error());
                return found.text();
            }));
        }
    }
}

// A user who may only read the machine store may still take a lock on a byte
// of its WAL index (the -shm file, which every reader maps and locks: SQLite
// readers must). A read lock on the write lock's byte holds up the owner's
// writes: each waits as long as set_store_wait allows and then fails, never
// hangs and never reports success, and busy_store_path() names the machine
// store. Locks on the read marks alone hold nothing up.
TEST_F(MachineStore, AReadersLockOnItsIndexFailsTheOwnersWritesAfterTheWait)
{
    struct Locked {
        const char* what;
        off_t first, length;  // SQLite's lock bytes: the write lock at 120, then the
                              // checkpoint's, recovery's and the read marks to 127
        LONG expected;
    };
    const Locked locks[] = {
        {"the write lock", 120, 1, ERROR_REGISTRY_IO_FAILED},
        {"every lock byte", 120, 8, ERROR_REGISTRY_IO_FAILED},
        {"every read mark", 123, 5, ERROR_SUCCESS},
    };
    make_machine_store();
    for (const Locked& lock : locks) {
        SCOPED_TRACE(lock.what);
        Cue written, locked, go, let_go;
        const ReportingChild writer = start_on_stores(0, root_store, [&] {
            Findings found;
            found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Acme", "Version", "1"), ERROR_SUCCESS,
                                "the first write");
            found.expect(written.give() && go.wait(), "no word from the test");
            bool gave_up = false;
            registry::set_store_wait_notice([&gave_up](registry::StoreWaitEvent event) {
                gave_up = gave_up || event == registry::StoreWaitEvent::gave_up;
            });
            registry::set_store_wait(std::chrono::milliseconds(500));
            const auto start = std::chrono::steady_clock::now();
            found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Acme", "Version", "2"), lock.expected,
                                "the write");
            const auto waited = std::chrono::steady_clock::now() - start;
            found.expect(waited < std::chrono::seconds(5), "the write waited past its time");
            if (lock.expected != ERROR_SUCCESS) {
                found.expect(gave_up, "not told that the call gave up");
                found.expect(registry::busy_store_path() == machine,
                             "the busy store is not the machine store: " + registry::busy_store_path());
            }
            return found.text();
        });
        ASSERT_TRUE(written.wait());
        const ReportingChild locker = start_as(other_user, [&]() -> std::string {
            const int fd = open((machine + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
            struct flock hold {};
            hold.l_type = F_RDLCK;
            hold.l_whence = SEEK_SET;
            hold.l_start = lock.first;
            hold.l_len = lock.length;
            const bool held = fd >= 0 && fcntl(fd, F_SETLK, &hold) == 0;
            const std::string report = held ? "" : std::string("no lock: ") + std::strerror(errno);
            return locked.give() && let_go.wait() ? report : "no word from the test";
        });
        ASSERT_TRUE(locked.wait());
        ASSERT_TRUE(go.give());
        expect_clean(finish(writer));
        ASSERT_TRUE(let_go.give());
        expect_clean(finish(locker));
    }
}

// Asked before any other call has opened the stores, whether the machine
// store is in use, and read only, is answered for the stores as they are
// opened then, not for none.
TEST_F(MachineStore, ItsStateAskedFirstIsTheStoresOwn)
{
    make_machine_store();
    struct Asker {
        const char* what;
        uid_t uid;
        std::function<bool()> ask;
        bool expected;
    };
    const Asker askers[] = {
        {"in use, for its owner", 0, registry::machine_store_in_use, true},
        {"read only, for its owner", 0, registry::machine_store_is_read_only, false},
        {"in use, for another user", other_user, registry::machine_store_in_use, true},
        {"read only, for another user", other_user, registry::machine_store_is_read_only, true},
    };
    for (const Asker& asker : askers) {
        expect_clean(on_stores(asker.uid, asker.uid == 0 ? root_store : other_store, [&] {
            // Choosing the machine store again closes both stores and opens neither.
            Findings found;
            found.expect_status(registry::use_machine_store(machine), ERROR_SUCCESS, "choosing the machine store");
            found.expect(asker.ask() == asker.expected, std::string(asker.what) + ": not so");
            return found.text();
        }));
    }
}

// The machine store's commit failing at the end of its owner's batch (here:
// no file may grow any more, and the batch's large value reaches the machine
// store's log at the commit alone) leaves the user's store unchanged too.
TEST_F(MachineStore, AFailedMachineCommitEndingABatchLeavesTheUsersStoreUnchanged)
{
    make_machine_store();
    expect_clean(on_stores(0, root_store, [this] {
        Findings found;
        found.expect_status(write_text(HKEY_CURRENT_USER, "Software\\Batch", "x", "before"), ERROR_SUCCESS, "HKCU");
        found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Batch", "x", "before"), ERROR_SUCCESS, "HKLM");
        struct stat log {};
        found.expect(stat((machine + "-wal").c_str(), &log) == 0, "no log beside the machine store");
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(log.st_size) + 16384, RLIM_INFINITY};
        found.expect_status(registry::begin_batch(), ERROR_SUCCESS, "begin");
        found.expect_status(write_text(HKEY_CURRENT_USER, "Software\\Batch", "x", "batch"), ERROR_SUCCESS,
                            "HKCU in the batch");
        found.expect_status(write_text(HKEY_LOCAL_MACHINE, "Software\\Batch", "big", std::string(100000, 'b').c_str()),
                            ERROR_SUCCESS, "HKLM in the batch");
        found.expect(setrlimit(RLIMIT_FSIZE, &limit) == 0, "no limit set");
        found.expect(registry::end_batch(true) != ERROR_SUCCESS, "the batch committed");
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &unlimited);
        found.expect(text_at(HKEY_CURRENT_USER, "Software\\Batch", "x") == "before", "the user's part was kept");
        found.expect(text_at(HKEY_LOCAL_MACHINE, "Software\\Batch", "big").empty(), "the machine's part was kept");
        return found.text();
    }));
    expect_clean(on_stores(0, root_store, [] {
        Findings found;
        found.expect(text_at(HKEY_CURRENT_USER, "Software\\Batch", "x") == "before", "the user's part is there");
        found.expect(text_at(HKEY_LOCAL_MACHINE, "Software\\Batch", "big").empty(), "the machine's part is there");
        return found.text();
    }));
}

// Root serves no machine store that another user could have put where root
// looks for it: another user's, through a link or a directory in a place
// others may write or of another user's, a directory another user made in a
// sticky one, or beside files its group may plant (the WAL and index readers
// trust) without being the store's writers.
TEST_F(MachineStore, OneThatAnotherUserCouldHavePutInPlaceIsNotServedToRoot)
{
    make_machine_store();
    write_as_root("Software\\Acme", "Version", "1");
    const fs::path places = dir / "places";
    fs::create_directory(places);
    ASSERT_EQ(chmod(places.c_str(), 0755), 0);
    // A directory of `mode` in `places`, owned by `owner`.
    const auto directory = [&](const char* name, mode_t mode, uid_t owner = 0) {
        const fs::path made = places / name;
        fs::create_directory(made);
        EXPECT_EQ(chmod(made.c_str(), mode), 0);
        EXPECT_EQ(chown(made.c_str(), owner, owner), 0);
        return made;
    };
    // A copy of the machine store at `to`, owned by `owner`.
    const auto copy = [&](const fs::path& to, uid_t owner = 0) {
        fs::copy_file(machine, to);
        EXPECT_EQ(chown(to.c_str(), owner, owner), 0);
        return to.string();
    };
    const auto link = [&](const fs::path& at, uid_t owner = 0) {
        fs::create_symlink(machine, at);
        EXPECT_EQ(lchown(at.c_str(), owner, owner), 0);
        return at.string();
    };
    struct Place {
        const char* what;
        std::string path;
        std::string says;
    };
    const std::string open = (places / "open").string(), sticky = (places / "sticky").string();
    directory("open", 0777);
    directory("sticky", 01777);
    directory("grouped_shared", 0775);
    const Place cases[] = {
        {"a link in a directory every user may write", link(places / "open" / "link.db"),
         "goes through " + open + ", which every user may write"},
        {"a link another user made in a sticky directory", link(places / "sticky" / "link.db", other_user),
         "goes through " + sticky + "/link.db, which user 65534 made in " + sticky},
        {"a directory another user made in a sticky one",
         copy(directory("sticky/theirs", 0755, other_user) / "machine.db", other_user),
         "goes through " + sticky + "/theirs, which user 65534 made in " + sticky},
        {"below a directory every user may write", copy(directory("open/below", 0755) / "machine.db"),
         "goes through " + open + ", which every user may write"},
        {"a directory a member of its group made in a directory that group may write",
         [&] {
             // Written by the group, as the store would be where the group writes it.
             const std::string made = copy(directory("grouped_shared/theirs", 0755, other_user) / "machine.db");
             EXPECT_EQ(chown(made.c_str(), other_user, 0), 0);
             EXPECT_EQ(chmod(made.c_str(), 0664), 0);
             return made;
         }(),
         "goes through " + (places / "grouped_shared" / "theirs").string() + ", which user 65534 made in " +
             (places / "grouped_shared").string()},
        {"named with a slash at its end (not a store at all, and not the user's either)", machine + "/",
         "Not a directory"},
        {"another user's store in a directory of their own",
         copy(directory("theirs_own", 0755, other_user) / "machine.db", other_user),
         "goes through " + (places / "theirs_own").string() + ", which belongs to user 65534"},
        {"another user's file in root's directory", copy(directory("roots", 0755) / "machine.db", other_user),
         "it belongs to user 65534, neither root nor this user"},
        {"in a directory its group may write, the group not writing the store",
         copy(directory("grouped", 0775) / "machine.db"),
         "goes through " + (places / "grouped").string() +
             ", which its group may write (mode 0775) though that group may not write the store"},
    };
    for (const Place& place : cases) {
        SCOPED_TRACE(place.what);
        expect_clean(on_stores(0, root_store, [&] {
            Findings found;
            found.expect_status(registry::use_machine_store(place.path), ERROR_SUCCESS, "choosing the store");
            HKEY key = nullptr;
            found.expect_status(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Acme", 0, KEY_READ, &key),
                                ERROR_ACCESS_DENIED, "opening a machine key");
            const std::string error = registry::store_error();
            found.expect(error.find(place.path + " is not used as the machine store") != std::string::npos &&
                             error.find(place.says) != std::string::npos,
                         "the refusal does not say why: " + error);
            found.expect_status(write_text(HKEY_CURRENT_USER, "Software\\Own", "x", "y"), ERROR_SUCCESS,
                                "root's own write");
            return found.text();
        }));
    }
    // The store itself, through a link in a directory of root's, is served.
    const std::string linked = link(places / "linked.db");
    expect_clean(on_stores(0, root_store, [&] {
        Findings found;
        found.expect_status(registry::use_machine_store(linked), ERROR_SUCCESS, "choosing the store");
        found.expect(text_at(HKEY_LOCAL_MACHINE, "Software\\Acme", "Version") == "1",
                     "not served: " + registry::store_error());
        return found.text();
    }));
}
