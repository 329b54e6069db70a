// Times as the tool shows them: UTC, to the second, in a form that sorts as
// text in time order.
#pragma once

#include <chrono>
#include <string>

namespace keywright::tool {

// "2026-12-13T09:15:02Z" (ISO 8601), in the proleptic Gregorian calendar;
// the fraction of a second is dropped.
std::string utc_time_text(std::chrono::system_clock::time_point time);

}  // namespace keywright::tool
