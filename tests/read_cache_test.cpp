// The service's read cache keeps within its budget in bytes, whatever is read
// through it, and never keeps a large value.

#include "posix/read_cache.h"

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
        cache.remember_value(id, folded, ValueView{REG_BINARY, data});
        cache.remember_child(id, folded, id + 1);
        cache.remember_key(id, KeyRow{id, id - 1});
        ASSERT_LE(cache.bytes(), ReadCache::budget) << "after " << id << " of each";
    }
    // What was kept last is still there.
    const ValueView* value = nullptr;
    ASSERT_EQ(cache.value(19999, name + "19999", value), ReadCache::Lookup::found);
    EXPECT_EQ(value->data, data);
}

TEST(ReadCache, NeverKeepsALargeValue)
{
    ReadCache cache;
    const std::string large(ReadCache::largest_value + 1, 'd');
    cache.remember_value(1, "large", ValueView{REG_BINARY, large});
    const ValueView* value = nullptr;
    EXPECT_EQ(cache.value(1, "large", value), ReadCache::Lookup::miss);
    EXPECT_LT(cache.bytes(), large.size());
    cache.remember_value(1, "absent", std::nullopt);
    EXPECT_EQ(cache.value(1, "absent", value), ReadCache::Lookup::absent);
}

TEST(ReadCache, ListingWindowsShareTheBudget)
{
    ReadCache cache;
    const std::size_t full = cache.window_allowance();
    EXPECT_LE(full, ReadCache::budget);
    // Windows make the lookups give way.
    cache.remember_key(1, KeyRow{});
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

}  // namespace
}  // namespace keywright::registry
