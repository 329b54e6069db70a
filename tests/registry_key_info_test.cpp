// What RegQueryInfoKeyA counts of a key stays true whatever changed the key
// since it was last asked: this process through any handle, a batch (seen by
// its own thread before it commits, by nobody when it rolls back), or
// another process.

#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/file_store_test.h"
#include "support/key_walk.h"
#include "support/registry_helpers.h"
#include "support/store_rows.h"

#include <keywright/key.h>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace keywright::testing;

namespace {

struct Counts {
    DWORD subkeys = 0, values = 0, longest_subkey = 0, longest_value_name = 0, longest_data = 0;
    bool operator==(const Counts& other) const
    {
        return subkeys == other.subkeys && values == other.values && longest_subkey == other.longest_subkey &&
               longest_value_name == other.longest_value_name && longest_data == other.longest_data;
    }
};

std::ostream& operator<<(std::ostream& out, const Counts& c)
{
    return out << "subkeys " << c.subkeys << " (longest " << c.longest_subkey << "), values " << c.values
               << " (longest name " << c.longest_value_name << ", data " << c.longest_data << ")";
}

Counts counts(HKEY key)
{
    Counts c;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &c.subkeys, &c.longest_subkey, nullptr, &c.values,
                               &c.longest_value_name, &c.longest_data, nullptr, nullptr),
              ERROR_SUCCESS);
    return c;
}

class KeyInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
        key = create_key(HKEY_CURRENT_USER, "Software\\Counted");
        other = open_key(HKEY_CURRENT_USER, "Software\\Counted", KEY_ALL_ACCESS);
    }

    HKEY key = nullptr;
    HKEY other = nullptr;  // the same key through another handle
};

// Each step changes the key and asks again: an answer kept from before the
// change would show.
TEST_F(KeyInfo, FollowsEachChange)
{
    // Writes a value in a batch, which its thread sees inside as `inside`.
    const auto in_batch = [&](const char* name, std::size_t size, Counts inside, bool commit) {
        ASSERT_EQ(keywright::registry::begin_batch(), ERROR_SUCCESS);
        set_bytes(key, name, REG_BINARY, std::string(size, 'x'));
        EXPECT_EQ(counts(key), inside) << "inside the batch";
        ASSERT_EQ(keywright::registry::end_batch(commit), ERROR_SUCCESS);
    };
    struct Step {
        const char* change;
        std::function<void()> apply;
        Counts expected;
    };
    const Step steps[] = {
        {"a value set", [&] { set_bytes(key, "a", REG_BINARY, std::string(10, 'x')); }, {0, 1, 0, 1, 10}},
        {"a longer name set through another handle",
         [&] { set_bytes(other, "abc", REG_BINARY, "123"); },
         {0, 2, 0, 3, 10}},
        {"the longest data overwritten shorter", [&] { set_bytes(key, "a", REG_BINARY, "12"); }, {0, 2, 0, 3, 3}},
        {"a value written in a batch that commits",
         [&] {
             in_batch("longname", 20, {0, 3, 0, 8, 20}, true);
         },
         {0, 3, 0, 8, 20}},
        {"a value written in a batch that rolls back",
         [&] {
             in_batch("a much longer name", 30, {0, 4, 0, 18, 30}, false);
         },
         {0, 3, 0, 8, 20}},
        {"the longest value deleted", [&] { RegDeleteValueA(other, "LONGNAME"); }, {0, 2, 0, 3, 3}},
        {"subkeys made, two levels at once", [&] { RegCloseKey(create_key(other, "S\\Below")); }, {1, 2, 1, 3, 3}},
        {"a longer subkey made", [&] { RegCloseKey(create_key(key, "Second")); }, {2, 2, 6, 3, 3}},
        {"a key made below a subkey",
         [&] { RegCloseKey(create_key(key, "Second\\Deeper and longer")); },
         {2, 2, 6, 3, 3}},
        {"the longest subkey deleted with what it held",
         [&] {
             RegDeleteKeyA(key, "Second\\Deeper and longer");
             RegDeleteKeyA(other, "Second");
         },
         {1, 2, 1, 3, 3}},
        {"text set", [&] { set_text(key, "t", "twelve chars"); }, {1, 3, 1, 3, 26}},
    };
    EXPECT_EQ(counts(key), Counts{});
    for (const auto& step : steps) {
        step.apply();
        EXPECT_EQ(counts(key), step.expected) << "after " << step.change;
        EXPECT_EQ(counts(other), step.expected) << "after " << step.change << ", through the other handle";
    }
}

TEST_F(KeyInfo, OfAKeyDeletedAndMadeAgain)
{
    HKEY victim = create_key(key, "Victim");
    set_text(victim, "v", "x");
    EXPECT_EQ(counts(victim).values, 1u);
    ASSERT_EQ(RegDeleteKeyA(key, "Victim"), ERROR_SUCCESS);
    HKEY again = create_key(key, "Victim");
    DWORD values = 99;
    EXPECT_EQ(RegQueryInfoKeyA(victim, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(values, 99u) << "nothing is written for a deleted key";
    EXPECT_EQ(counts(again), Counts{});
}

TEST_F(KeyInfo, OfDynamicDataIsEmpty)
{
    DWORD subkeys = 99, values = 99;
    EXPECT_EQ(RegQueryInfoKeyA(HKEY_DYN_DATA, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 0u);
}

class KeyInfoOnFile : public FileStoreTest {};

// Another process's commit is seen at the next question, as for any read.
TEST_F(KeyInfoOnFile, SeesAnotherProcesssWrites)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Software\\Shared");
    set_bytes(key, "mine", REG_BINARY, "1");
    EXPECT_EQ(counts(key), (Counts{0, 1, 0, 4, 1}));
    const pid_t writer = spawn_on_store(path, [] {
        HKEY shared = nullptr;
        return RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_ALL_ACCESS, &shared) == ERROR_SUCCESS &&
               set_bytes(shared, "theirs, longer", REG_BINARY, "12345") == ERROR_SUCCESS;
    });
    ASSERT_EQ(wait_for(writer, std::chrono::seconds(60)), 0);
    EXPECT_EQ(counts(key), (Counts{0, 2, 0, 14, 5}));
}

// A key whose row no longer knows its longest lengths (its longest value and
// subkey were deleted), and the row as a connection of the test's own reads it.
class KeptMeasures : public FileStoreTest {
protected:
    struct Row {
        bool known = false;  // every longest length
        std::int64_t gen = 0, mtime = 0;
        bool operator==(const Row& other) const
        {
            return known == other.known && gen == other.gen && mtime == other.mtime;
        }
    };

    void SetUp() override
    {
        FileStoreTest::SetUp();
        ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
        key = create_key(HKEY_CURRENT_USER, "Software\\Kept");
        set_bytes(key, "short", REG_BINARY, "12");
        set_bytes(key, "the longest name", REG_BINARY, std::string(40, 'x'));
        RegCloseKey(create_key(key, "Sub"));
        RegCloseKey(create_key(key, "A longer subkey"));
        ASSERT_EQ(RegDeleteValueA(key, "the longest name"), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyA(key, "A longer subkey"), ERROR_SUCCESS);
        unknown = row();
        ASSERT_FALSE(unknown.known);
    }

    Row row() const
    {
        const auto seen = first_row(path, "SELECT longest_subkey IS NOT NULL AND longest_value_name IS NOT NULL AND "
                                          "longest_data IS NOT NULL, gen, mtime FROM keys WHERE name = 'Kept'");
        EXPECT_EQ(seen.size(), 3u);
        return seen.size() == 3 ? Row{seen[0] != 0, seen[1], seen[2]} : Row{};
    }

    HKEY key = nullptr;
    Row unknown;  // the row after the deletions
};

// The first question walks the key and writes what it measured into the row,
// which is no change of the key: its time and listing generation stay. A
// later change that leaves the longest lengths as they are keeps them known,
// and the questions after it read them from the row.
TEST_F(KeptMeasures, TheFirstQuestionWritesTheLengthsIntoTheKeyRow)
{
    EXPECT_EQ(counts(key), (Counts{1, 1, 3, 5, 2}));
    Row kept = unknown;
    kept.known = true;
    EXPECT_EQ(row(), kept) << "the measures written back, the time and generation unchanged";
    set_bytes(key, "b", REG_BINARY, "1");
    EXPECT_TRUE(row().known) << "a shorter value added";
    EXPECT_EQ(counts(key), (Counts{1, 2, 3, 5, 2}));
    EXPECT_TRUE(row().known);
}

// Where the row cannot be written at once, the question answers from its walk
// and leaves the row as it is.
TEST_F(KeptMeasures, AreLeftUnknownWhereTheQuestionMayNotWrite)
{
    struct Case {
        const char* where;
        std::function<void()> before, after;
    };
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &locker), SQLITE_OK);
    const Case cases[] = {
        {"a store opened for reading only",
         [&] {
             ASSERT_EQ(keywright::registry::use_store(path, keywright::registry::StoreOpening::read_only),
                       ERROR_SUCCESS);
             key = open_key(HKEY_CURRENT_USER, "Software\\Kept", KEY_READ);
         },
         [&] {
             RegCloseKey(key);
             ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
             key = open_key(HKEY_CURRENT_USER, "Software\\Kept", KEY_ALL_ACCESS);
         }},
        {"inside a batch of the asking thread", [] { ASSERT_EQ(keywright::registry::begin_batch(), ERROR_SUCCESS); },
         [] { ASSERT_EQ(keywright::registry::end_batch(true), ERROR_SUCCESS); }},
        {"while another connection holds the write lock",
         [&] { ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK); },
         [&] { ASSERT_EQ(sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK); }},
    };
    for (const Case& c : cases) {
        c.before();
        EXPECT_EQ(counts(key), (Counts{1, 1, 3, 5, 2})) << c.where;
        c.after();
        EXPECT_EQ(row(), unknown) << c.where;
    }
    sqlite3_close(locker);
}

}  // namespace

// The key row keeps the counts and longest lengths through every kind of
// change, and answers what listing the key finds: a longest item deleted or
// made shorter (the length becomes unknown and is measured again), ties,
// text measured in UTF-16, subkeys, whole trees, batches, and another
// process's writes. The time comes from the parent's listing; an answer
// without the time has the same counts.
TEST_F(KeyInfoOnFile, AnswersWhatListingTheKeyFinds)
{
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY parent = create_key(HKEY_CURRENT_USER, "Software");
    HKEY key = create_key(parent, "Measured");
    const auto delete_values = [&](std::vector<std::string> names) {
        for (const std::string& name : names)
            EXPECT_EQ(RegDeleteValueA(key, name.c_str()), ERROR_SUCCESS) << name;
    };
    const auto in_batch = [&](bool commit) {
        ASSERT_EQ(keywright::registry::begin_batch(), ERROR_SUCCESS);
        set_bytes(key, "a long name written in a batch", REG_BINARY, std::string(5000, 'b'));
        RegCloseKey(create_key(key, "a subkey made in a batch"));
        EXPECT_EQ(queried_measures(key, true), walked_measures(parent, "Measured", key)) << "inside the batch";
        ASSERT_EQ(keywright::registry::end_batch(commit), ERROR_SUCCESS);
    };
    struct Step {
        const char* change;
        std::function<void()> apply;
    };
    const Step steps[] = {
        {"nothing yet", [] {}},
        {"a value added", [&] { set_bytes(key, "a", REG_BINARY, std::string(10, 'x')); }},
        {"text beyond ASCII, one character above U+FFFF", [&] { set_text(key, "größe", "Grüße \xF0\x9D\x84\x9E"); }},
        {"the longest data overwritten longer", [&] { set_bytes(key, "a", REG_BINARY, std::string(40, 'x')); }},
        {"the longest data overwritten shorter", [&] { set_bytes(key, "a", REG_BINARY, "12"); }},
        {"data overwritten without growing the longest", [&] { set_text(key, "größe", "kurz"); }},
        {"two values of the longest name",
         [&] {
             set_bytes(key, "tie one", REG_DWORD, "1234");
             set_bytes(key, "tie two", REG_DWORD, "1234");
         }},
        {"one of the tied values deleted", [&] { delete_values({"tie one"}); }},
        {"a value that is not the longest deleted", [&] { delete_values({"a"}); }},
        {"a value added while a length is unknown", [&] { set_bytes(key, "b", REG_BINARY, "1"); }},
        {"the longest value deleted", [&] { delete_values({"tie two"}); }},
        {"a type changed to text, same bytes", [&] { set_bytes(key, "b", REG_SZ, std::string("\xC3\xA4\0", 3)); }},
        {"subkeys added, two levels at once",
         [&] {
             RegCloseKey(create_key(key, "S\\Below"));
             RegCloseKey(create_key(key, "Längerer Schlüssel"));
         }},
        {"a subkey that is not the longest deleted",
         [&] {
             EXPECT_EQ(RegDeleteKeyA(key, "S\\Below"), ERROR_SUCCESS);
             EXPECT_EQ(RegDeleteKeyA(key, "S"), ERROR_SUCCESS);
         }},
        {"a subkey added while none is", [&] { RegCloseKey(create_key(key, "T")); }},
        {"the longest subkey deleted", [&] { EXPECT_EQ(RegDeleteKeyA(key, "Längerer Schlüssel"), ERROR_SUCCESS); }},
        {"a tree with values deleted",
         [&] {
             HKEY deep = create_key(key, "Tree\\Of\\Keys");
             set_bytes(deep, "deep value", REG_BINARY, std::string(100, 'd'));
             RegCloseKey(deep);
             keywright::key_view(key).delete_tree("Tree");
         }},
        {"a batch that rolls back", [&] { in_batch(false); }},
        {"a batch that commits", [&] { in_batch(true); }},
        {"every value deleted",
         [&] {
             delete_values({"a long name written in a batch", "b", "größe"});
         }},
        {"a value added to the emptied key", [&] { set_bytes(key, "c", REG_BINARY, "123"); }},
        {"another process's writes",
         [&] {
             const pid_t writer = spawn_on_store(path, [] {
                 HKEY theirs = nullptr;
                 return RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Measured", 0, KEY_ALL_ACCESS, &theirs) ==
                            ERROR_SUCCESS &&
                        set_bytes(theirs, "written by another process", REG_BINARY, std::string(300, 'o')) ==
                            ERROR_SUCCESS &&
                        RegDeleteValueA(theirs, "c") == ERROR_SUCCESS && RegDeleteKeyA(theirs, "T") == ERROR_SUCCESS;
             });
             EXPECT_EQ(wait_for(writer, std::chrono::seconds(60)), 0);
         }},
    };
    for (const auto& step : steps) {
        step.apply();
        KeyMeasures walked = walked_measures(parent, "Measured", key);
        EXPECT_EQ(queried_measures(key, true), walked) << "after " << step.change;
        walked.written = 0;
        EXPECT_EQ(queried_measures(key, false), walked) << "after " << step.change << ", without the time";
    }
    // What the key rows keep is never wrong, only at times unknown.
    std::vector<std::string> problems;
    std::string error;
    keywright::registry::use_store(":memory:");
    ASSERT_EQ(keywright::registry::check_store(path, problems, error), ERROR_SUCCESS) << error;
    EXPECT_TRUE(problems.empty()) << problems.front();
}
