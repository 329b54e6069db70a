// The service's read cache keeps within its budget in bytes, whatever is read
// through it, never keeps a large value, and never keeps what changed while it
// was being read.

#include "store/read_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keywright::registry {
namespace {

TEST(ReadCache, StaysWithinItsBudget)
{
    ReadCache cache;
    const std::string name(200, 'n');
    const std::string data(ReadCache::largest_value, 'd');
    // Many times the budget of values, lookups and key rows.
    for (KeyId id = 1; id < 20000; ++id) {
        const std::string folded = name + std::to_string(id);
        cache.remember_value(cache.ticket(id), id, folded, StoredValue{REG_BINARY, data});
        cache.remember_child(cache.ticket(id), id, folded, id + 1);
        cache.remember_key(cache.ticket(id), id, KeyRow{id, id - 1, 0});
        ASSERT_LE(cache.bytes(), ReadCache::budget) << "after " << id << " of each";
    }
    // What was kept last is still there.
    const StoredValue* value = nullptr;
    ASSERT_EQ(cache.value(19999, name + "19999", value), ReadCache::Lookup::found);
    EXPECT_EQ(value->data, data);
}

// An entry read again after a commit made it stale takes the old one's
// place: a working set read again and again after each commit stays within
// the budget without being dropped, and what is forgotten is no longer
// counted, whatever kind of entry it is.
TEST(ReadCache, CountsEachEntryOnce)
{
    ReadCache cache;
    const std::string data(100, 'd');
    auto remember_all = [&](std::size_t size) {
        for (KeyId id = 1; id <= 1000; ++id) {
            const std::string folded = "value" + std::to_string(id);
            cache.remember_value(cache.ticket(id), id, folded, StoredValue{REG_BINARY, data.substr(0, size)});
            cache.remember_child(cache.ticket(id), id, folded, id + 1);
            cache.remember_key(cache.ticket(id), id, KeyRow{id, id - 1, 0});
            cache.remember_whole_key(cache.ticket(id), id);
        }
    };
    remember_all(100);
    const std::size_t once = cache.bytes();
    // Re-read after each of many commits, the working set is the same bytes:
    // 100 rounds of it would be far past the budget if counted again.
    for (int commit = 0; commit < 100; ++commit) {
        cache.forget_everything();
        remember_all(100);
    }
    EXPECT_EQ(cache.bytes(), once);
    const StoredValue* value = nullptr;
    EXPECT_EQ(cache.value(1, "value1", value), ReadCache::Lookup::found) << "the working set was dropped";
    // Read again smaller, then forgotten: nothing is left counted.
    cache.forget_everything();
    remember_all(10);
    EXPECT_LT(cache.bytes(), once);
    for (KeyId id = 1; id <= 1000; ++id) {
        const std::string folded = "value" + std::to_string(id);
        cache.forget_value(id, folded);
        cache.forget_child(id, folded);
        cache.forget_key(id);
    }
    EXPECT_EQ(cache.bytes(), 0u);
}

// A value read again larger, in a cache too full to hold the difference,
// makes room as a new entry would: it is kept with its new data, counted once.
TEST(ReadCache, AValueReadAgainLargerMakesRoom)
{
    ReadCache cache;
    const std::string small(10, 's');
    const std::string large(ReadCache::largest_value, 'l');
    cache.remember_value(cache.ticket(1), 1, "grows", StoredValue{REG_BINARY, small});
    for (KeyId id = 2; cache.bytes() + ReadCache::largest_value / 2 < ReadCache::budget; ++id)
        cache.remember_value(cache.ticket(id), id, "filler", StoredValue{REG_BINARY, small});
    cache.forget_everything();
    cache.remember_value(cache.ticket(1), 1, "grows", StoredValue{REG_BINARY, large});
    const StoredValue* value = nullptr;
    ASSERT_EQ(cache.value(1, "grows", value), ReadCache::Lookup::found);
    EXPECT_EQ(value->data, large);
    EXPECT_LE(cache.bytes(), ReadCache::budget);
    cache.forget_value(1, "grows");
    EXPECT_EQ(cache.bytes(), 0u) << "the lookups were dropped for room: the value was all that was left";
}

TEST(ReadCache, NeverKeepsALargeValue)
{
    ReadCache cache;
    const std::string large(ReadCache::largest_value + 1, 'd');
    cache.remember_value(cache.ticket(1), 1, "large", StoredValue{REG_BINARY, large});
    const StoredValue* value = nullptr;
    EXPECT_EQ(cache.value(1, "large", value), ReadCache::Lookup::miss);
    EXPECT_LT(cache.bytes(), large.size());
    cache.remember_value(cache.ticket(1), 1, "absent", std::nullopt);
    EXPECT_EQ(cache.value(1, "absent", value), ReadCache::Lookup::absent);
}

TEST(ReadCache, ListingWindowsShareTheBudget)
{
    ReadCache cache;
    const std::size_t full = cache.window_allowance();
    EXPECT_LE(full, ReadCache::budget);
    // Windows make the lookups give way.
    cache.remember_key(cache.ticket(1), 1, KeyRow{});
    WindowCharge large;
    large.set(cache, ReadCache::budget);
    KeyRow row;
    EXPECT_EQ(cache.key(1, row), ReadCache::Lookup::miss);
    EXPECT_FALSE(cache.windows_over_budget());
    large.reset();
    std::vector<WindowCharge> windows(1000);
    for (WindowCharge& window : windows)
        window.set(cache, cache.window_allowance() / 4);
    // Windows beyond the budget get only a small allowance each, and say that
    // they are over it (the service then drops other handles' windows).
    EXPECT_LE(cache.bytes(), ReadCache::budget + 1000 * 4096);
    EXPECT_LT(cache.window_allowance(), full / 100);
    EXPECT_TRUE(cache.windows_over_budget());
    windows.clear();  // dropped windows give their share back
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_EQ(cache.window_allowance(), full);
}

// A read that went to the store keeps what it read only when nothing it
// covers changed meanwhile: a commit by anyone else, or a write of this
// process's own to the same key.
TEST(ReadCache, WhatChangedDuringARead)
{
    const std::string old_data = "old";
    struct Change {
        const char* what;
        void (*change)(ReadCache&);
        bool kept;
    };
    for (const Change& c : {
             Change{"nothing", [](ReadCache&) {}, true},
             Change{"another process's commit", [](ReadCache& cache) { cache.forget_everything(); }, false},
             Change{"a write to the same key", [](ReadCache& cache) { cache.forget_value(1, "other"); }, false},
             Change{"a write to another key", [](ReadCache& cache) { cache.forget_value(2, "name"); }, true},
             Change{"a subkey made below the key", [](ReadCache& cache) { cache.forget_child(1, "sub"); }, false},
         }) {
        ReadCache cache;
        const ReadCache::Ticket ticket = cache.ticket(1);
        c.change(cache);
        cache.remember_value(ticket, 1, "name", StoredValue{REG_SZ, old_data});
        const StoredValue* value = nullptr;
        EXPECT_EQ(cache.value(1, "name", value), c.kept ? ReadCache::Lookup::found : ReadCache::Lookup::miss) << c.what;
    }
}

// Whatever was kept goes stale at once when another process commits, and is
// read again.
TEST(ReadCache, AnotherProcessesCommitMakesEverythingStale)
{
    ReadCache cache;
    const std::string data = "data";
    cache.remember_value(cache.ticket(1), 1, "name", StoredValue{REG_SZ, data});
    cache.remember_child(cache.ticket(1), 1, "child", 2);
    cache.remember_key(cache.ticket(2), 2, KeyRow{});
    cache.remember_whole_key(cache.ticket(1), 1);
    cache.forget_everything();
    const StoredValue* value = nullptr;
    KeyId child = 0;
    KeyRow row;
    EXPECT_EQ(cache.value(1, "name", value), ReadCache::Lookup::miss);
    EXPECT_EQ(cache.value(1, "missing", value), ReadCache::Lookup::miss);
    EXPECT_EQ(cache.child(1, "child", child), ReadCache::Lookup::miss);
    EXPECT_EQ(cache.key(2, row), ReadCache::Lookup::miss);
    cache.remember_value(cache.ticket(1), 1, "name", StoredValue{REG_SZ, data});
    EXPECT_EQ(cache.value(1, "name", value), ReadCache::Lookup::found);
}

// A key whose values are all known answers for a value it lacks, until this
// process writes one: then the value written is not taken for missing.
TEST(ReadCache, AWholeKeyKnowsWhatItLacks)
{
    ReadCache cache;
    const std::string data = "data";
    const ReadCache::Ticket ticket = cache.ticket(1);
    cache.remember_value(ticket, 1, "present", StoredValue{REG_SZ, data});
    cache.remember_whole_key(ticket, 1);
    const StoredValue* value = nullptr;
    EXPECT_EQ(cache.value(1, "missing", value), ReadCache::Lookup::absent);
    EXPECT_EQ(cache.value(2, "missing", value), ReadCache::Lookup::miss);
    cache.forget_value(1, "written");
    EXPECT_EQ(cache.value(1, "written", value), ReadCache::Lookup::miss);
    EXPECT_EQ(cache.value(1, "present", value), ReadCache::Lookup::found);
}

// Making room for the mark that a key's values are all known drops the
// values it vouches for: the mark must go with them, or every value of the
// key would read as missing.
TEST(ReadCache, AWholeKeyIsNotMarkedWhenItsValuesMadeRoom)
{
    ReadCache cache;
    const std::string filler(ReadCache::largest_value, 'f');
    KeyId other = 100;
    // Up to the last few bytes of the budget.
    while (cache.bytes() + ReadCache::largest_value + 2 * ReadCache::entry_overhead < ReadCache::budget) {
        cache.remember_value(cache.ticket(other), other, "filler", StoredValue{REG_BINARY, filler});
        ++other;
    }
    const std::string data = "data";
    const ReadCache::Ticket ticket = cache.ticket(1);
    cache.remember_value(ticket, 1, "present", StoredValue{REG_SZ, data});
    while (cache.bytes() + ReadCache::entry_overhead <= ReadCache::budget)
        cache.remember_child(cache.ticket(2), 2, "child" + std::to_string(cache.bytes()), 3);
    cache.remember_whole_key(ticket, 1);  // makes room by dropping every lookup
    const StoredValue* value = nullptr;
    EXPECT_NE(cache.value(1, "present", value), ReadCache::Lookup::absent);
    EXPECT_NE(cache.value(1, "written since", value), ReadCache::Lookup::absent);
}

}  // namespace
}  // namespace keywright::registry
