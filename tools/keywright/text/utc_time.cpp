#include "text/utc_time.h"

#include <cstdint>
#include <cstdio>

namespace keywright::tool {
namespace {

struct Date {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The date of a day counted from 1970-01-01 in the proleptic Gregorian
// calendar: eras of 400 years, each starting on a March 1st, so that the
// leap day falls at the end of a year.
Date civil_date(std::int64_t days)
{
    days += 719468;  // from 0000-03-01
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<std::uint32_t>(days - era * 146097);
    const std::uint32_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint32_t shifted_month = (5 * day_of_year + 2) / 153;  // March is 0
    const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::string utc_time_text(std::chrono::system_clock::time_point time)
{
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    auto since_1970 = duration_cast<seconds>(time.time_since_epoch());
    if (since_1970 > time.time_since_epoch())
        since_1970 -= seconds(1);  // before 1970: the second that began earlier
    const std::int64_t total = since_1970.count();
    const std::int64_t day_seconds = 86400;
    std::int64_t days = total / day_seconds;
    std::int64_t within = total % day_seconds;
    if (within < 0) {
        within += day_seconds;
        --days;
    }
    const Date date = civil_date(days);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(date.year), date.month,
                  date.day, static_cast<int>(within / 3600), static_cast<int>(within / 60 % 60),
                  static_cast<int>(within % 60));
    return text;
}

}  // namespace keywright::tool
