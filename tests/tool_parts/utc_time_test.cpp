// Times as the tool shows them: UTC to the second, across the calendar's
// irregular days and on both sides of 1970.

#include "text/utc_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using keywright::tool::utc_time_text;

TEST(UtcTime, ShowsTheCalendarDateAndTimeToTheSecond)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        std::int64_t since_1970_ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1797153302'999, "2026-12-13T09:15:02Z"},  // the fraction is dropped, never rounded up
        {1709251199'000, "2024-02-29T23:59:59Z"},  // a leap day
        {951868800'000, "2000-03-01T00:00:00Z"},   // after the leap day of a 400th year
        {4107499200'000, "2100-02-28T12:00:00Z"},  // a century that has none
        {-500, "1969-12-31T23:59:59Z"},            // before 1970, the second that began earlier
        {-86400'000, "1969-12-31T00:00:00Z"},
        {-2208988800'000, "1900-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        const std::chrono::system_clock::time_point time(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(milliseconds(c.since_1970_ms)));
        EXPECT_EQ(utc_time_text(time), c.text) << c.since_1970_ms << " ms";
    }
}

TEST(UtcTime, SortsAsTextInTimeOrder)
{
    const auto now = std::chrono::system_clock::now();
    const std::chrono::seconds steps[] = {std::chrono::seconds(1), std::chrono::hours(10), std::chrono::hours(24 * 40),
                                          std::chrono::hours(24 * 400)};
    for (const auto step : steps)
        EXPECT_LT(utc_time_text(now), utc_time_text(now + step)) << step.count() << " s later";
}

}  // namespace
