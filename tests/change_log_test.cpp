// The record of what each commit changed: a process that follows it forgets
// what other processes' commits changed and nothing else, and only when
// every commit since it last looked is recorded, whole, by a log that only
// the store's writers could have written; in every other case it learns
// nothing from the log and keeps its cache as it was, to forget everything.

#include "store/change_log.h"
#include "store/read_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace keywright::registry {
namespace {

namespace fs = std::filesystem;

// The WAL index header after `commits` commits of one WAL (`lineage`: its
// salts and frame checksums).
CommitWatch::Mark header(std::uint32_t commits, std::uint64_t lineage = 7)
{
    CommitWatch::Mark mark;
    mark.header = {0x2de218, 0x1000000100000000u,    std::uint64_t{commits} << 32, lineage * 31 + commits,
                   lineage,  lineage * 131 + commits};
    std::memcpy(reinterpret_cast<unsigned char*>(mark.header.data()) + 8, &commits, sizeof commits);
    return mark;
}

ChangeSet value_written(KeyId key, const std::string& name)
{
    ChangeSet changes;
    changes.forget_value(key, name);
    changes.forget_key(key);
    return changes;
}

class ChangeLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/keywright-change-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        store = (dir / "registry.db").string();
        const int fd = ::open(store.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    void TearDown() override { fs::remove_all(dir); }

    // What the cache holds before each case: a value in each of keys 1 and 2.
    void fill(ReadCache& cache) const
    {
        for (const KeyId key : {KeyId{1}, KeyId{2}})
            cache.remember_value(cache.ticket(key), key, "name", StoredValue{REG_SZ, data});
    }
    static bool holds(const ReadCache& cache, KeyId key)
    {
        const StoredValue* value = nullptr;
        return cache.value(key, "name", value) == ReadCache::Lookup::found;
    }

    fs::path dir;
    std::string store;
    const std::string data = "data";
};

TEST_F(ChangeLogTest, ACommitRecordedIsForgottenAloneAndAChainOfThemToo)
{
    ChangeLog writer, reader;
    writer.open(store);
    reader.open(store);
    ASSERT_TRUE(writer.is_open());
    for (std::uint32_t commit = 1; commit <= 3; ++commit)
        writer.record(header(commit - 1), header(commit), value_written(commit == 2 ? 1 : 3, "name"));

    ReadCache cache;
    fill(cache);
    ASSERT_TRUE(reader.replay(header(0), header(1), cache));
    EXPECT_TRUE(holds(cache, 1));
    EXPECT_TRUE(holds(cache, 2));
    ASSERT_TRUE(reader.replay(header(1), header(3), cache));
    EXPECT_FALSE(holds(cache, 1)) << "the second commit wrote key 1's value";
    EXPECT_TRUE(holds(cache, 2));
}

// Each case leaves the log, or the way to it, so that the commits from
// header(0) to what the reader sees are not all known: replay answers false
// and changes nothing.
TEST_F(ChangeLogTest, WhatTheLogCannotVouchForIsNotTakenFromIt)
{
    struct Case {
        const char* what;
        std::function<void(ChangeLog& writer, const std::string& log)> prepare;
        CommitWatch::Mark seen;
    };
    const auto record_one = [](ChangeLog& writer, const std::string&) {
        writer.record(header(0), header(1), value_written(1, "name"));
    };
    const Case cases[] = {
        {"nothing recorded", [](ChangeLog&, const std::string&) {}, header(1)},
        {"the second of two commits not recorded", record_one, header(2)},
        {"a record of another WAL's commit",
         [](ChangeLog& writer, const std::string&) {
             writer.record(header(0, 8), header(1, 8), value_written(1, "name"));
         },
         header(1)},
        {"a record leaving another header than the one seen", record_one, header(1, 9)},
        {"a record torn",
         [&](ChangeLog& writer, const std::string& log) {
             record_one(writer, log);
             const int fd = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
             const char torn = 'x';
             ASSERT_EQ(::pwrite(fd, &torn, 1, 512 + 120), 1);
             ::close(fd);
         },
         header(1)},
        {"a commit whose writer could not tell what changed",
         [](ChangeLog& writer, const std::string&) {
             ChangeSet changes = value_written(1, "name");
             changes.forget_everything();
             writer.record(header(0), header(1), changes);
         },
         header(1)},
        {"changes too many for a record",
         [](ChangeLog& writer, const std::string&) {
             writer.record(header(0), header(1), value_written(1, std::string(1000, 'n')));
         },
         header(1)},
        {"more commits than a reader follows",
         [](ChangeLog& writer, const std::string&) {
             for (std::uint32_t commit = 1; commit <= 65; ++commit)
                 writer.record(header(commit - 1), header(commit), value_written(1, "name"));
         },
         header(65)},
        {"a log that any user may write",
         [&](ChangeLog& writer, const std::string& log) {
             record_one(writer, log);
             ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
         },
         header(1)},
        {"a log that its group may write, where the store's group may not",
         [&](ChangeLog& writer, const std::string& log) {
             record_one(writer, log);
             ASSERT_EQ(::chmod(log.c_str(), 0660), 0);
         },
         header(1)},
        {"a symbolic link in the log's place",
         [&](ChangeLog& writer, const std::string& log) {
             record_one(writer, log);
             fs::rename(log, log + ".elsewhere");
             fs::create_symlink(log + ".elsewhere", log);
         },
         header(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = ChangeLog::path_for(store);
        fs::remove(log);
        fs::remove(log + ".elsewhere");
        {
            ChangeLog writer;
            writer.open(store);
            ASSERT_TRUE(writer.is_open());
            c.prepare(writer, log);
        }
        ChangeLog reader;
        reader.open(store);
        ReadCache cache;
        fill(cache);
        EXPECT_FALSE(reader.replay(header(0), c.seen, cache));
        EXPECT_TRUE(holds(cache, 1) && holds(cache, 2)) << "the cache was changed by a replay that failed";
    }
}

// Another user's log is not followed, even one that only root could have
// put there on their behalf.
TEST_F(ChangeLogTest, AnotherUsersLogIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the log to another user";
    const std::string log = ChangeLog::path_for(store);
    ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0);
    {
        ChangeLog writer;
        writer.open(store);
        writer.record(header(0), header(1), value_written(1, "name"));
    }
    ASSERT_EQ(::chown(log.c_str(), 65533, 65534), 0);
    ChangeLog reader;
    reader.open(store);
    ReadCache cache;
    fill(cache);
    EXPECT_FALSE(reader.replay(header(0), header(1), cache));
    // The store's owner's own log is.
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
    reader.open(store);
    EXPECT_TRUE(reader.replay(header(0), header(1), cache));
}

// A FIFO in the log's place, which the process may not write, is refused at
// once: a read-only open of it would wait for a writer for ever.
TEST_F(ChangeLogTest, AFifoInItsPlaceIsRefusedWithoutWaiting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be a user who may not write the FIFO";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(store.c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(ChangeLog::path_for(store).c_str(), 0644), 0);
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);  // a child that hangs is ended, and the test fails
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(2);
        ChangeLog log;
        log.open(store);
        _exit(log.is_open() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A log that the process made takes the store's mode and group, so that
// every writer of a store shared by a group records its commits there.
TEST_F(ChangeLogTest, IsMadeWithTheStoresModeAndGroup)
{
    ASSERT_EQ(::chmod(store.c_str(), 0660), 0);
    ChangeLog writer;
    writer.open(store);
    ASSERT_TRUE(writer.is_open());
    struct stat made {};
    struct stat of_store {};
    ASSERT_EQ(::stat(ChangeLog::path_for(store).c_str(), &made), 0);
    ASSERT_EQ(::stat(store.c_str(), &of_store), 0);
    EXPECT_EQ(made.st_mode & 0777, 0660u);
    EXPECT_EQ(made.st_gid, of_store.st_gid);
}

}  // namespace
}  // namespace keywright::registry
