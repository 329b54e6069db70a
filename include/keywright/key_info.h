// What a key holds, as the registry counts it: the answer of key.info().
#pragma once

#include "registry.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace keywright {

struct key_info {
    std::size_t subkeys = 0;
    std::size_t values = 0;
    // Names in UTF-16 code units, as the registry counts them, without a
    // terminator: "é" is one, "😀" two.
    std::size_t longest_subkey_name = 0;
    std::size_t longest_value_name = 0;
    // Bytes, text counted as the registry keeps it: in UTF-16, with its NUL
    // (REG_SZ "abc" takes 8). A read of the value in UTF-8 may need fewer
    // or more.
    std::size_t longest_data = 0;
    // When the key or one of its values was last written; a change below
    // one of its subkeys does not count.
    std::chrono::system_clock::time_point last_write_time;
};

namespace detail {

// A FILETIME (100-nanosecond steps since 1601-01-01, UTC) as a time point of
// the system clock, whose epoch is 1970-01-01. A time beyond what the clock
// holds (its range may start after 1601) is its earliest or latest.
inline std::chrono::system_clock::time_point from_filetime(const FILETIME& time)
{
    using std::chrono::duration_cast;
    using std::chrono::system_clock;
    using steps = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    constexpr std::int64_t steps_before_1970 = 116444736000000000;
    const auto since_1601 =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
    const steps since_1970 = std::clamp(steps(since_1601 - steps_before_1970),
                                        duration_cast<steps>(system_clock::time_point::min().time_since_epoch()),
                                        duration_cast<steps>(system_clock::time_point::max().time_since_epoch()));
    return system_clock::time_point(duration_cast<system_clock::duration>(since_1970));
}

inline LONG query_info(HKEY key, key_info& out)
{
    DWORD subkeys = 0, values = 0, longest_subkey = 0, longest_value_name = 0, longest_data = 0;
    FILETIME written{};
    const LONG status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &longest_subkey, nullptr, &values,
                                         &longest_value_name, &longest_data, nullptr, &written);
    if (status == ERROR_SUCCESS)
        out = key_info{subkeys, values, longest_subkey, longest_value_name, longest_data, from_filetime(written)};
    return status;
}

}  // namespace detail
}  // namespace keywright
