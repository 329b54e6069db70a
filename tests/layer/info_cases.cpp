// What key.info() tells: counts, longest names and data as the registry
// counts them, the last-write time on the system clock, and its errors.

#include "scenario.h"

#include <chrono>
#include <thread>

namespace layer_scenario {
namespace {

using keywright::key;
using keywright::key_info;

// Formats all five counts of a key_info on one line, so one expected string checks them together,
// e.g. "0 subkeys (longest 0), 0 values (longest name 0, data 0)" for a new key.
std::string counted(const key_info& info)
{
    return std::to_string(info.subkeys) + " subkeys (longest " + std::to_string(info.longest_subkey_name) + "), " +
           std::to_string(info.values) + " values (longest name " + std::to_string(info.longest_value_name) +
           ", data " + std::to_string(info.longest_data) + ")";
}

key filled()
{
    // fresh() deletes and remakes Info, so nothing left there by an earlier case changes the
    // counts.
    auto k = fresh("Info");
    // Names in ASCII: this program's narrow text is in the code page of the
    // system it runs on (the conformance scenario counts names beyond ASCII).
    k.create("abc");
    // "Longer" has 6 characters, so longest_subkey_name is 6.
    k.create("Longer");
    // Five bytes of binary data outweigh the 4-byte DWORD below, so longest_data is 5; of the
    // value names "bin" and "n" the longest has 3 characters.
    k.set_binary("bin", {1, 2, 3, 4, 5});
    k.set_dword("n", 7);
    return k;
}

// Seconds since 1970 of a time on the system clock.
long long unix_seconds(std::chrono::system_clock::time_point time)
{
    // duration_cast truncates, so a time 1.9 s after 1970 gives 1.
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Milliseconds past the second.
long long milliseconds_within(std::chrono::system_clock::time_point time)
{
    // Keeps the remainder of the whole count of milliseconds, e.g. 1797153302123 gives 123.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
}

std::string converted(DWORD high, DWORD low)
{
    // FILETIME holds its low part first, so the high and low arguments are put into the struct's
    // order here.
    const auto time = keywright::detail::from_filetime(FILETIME{low, high});
    return std::to_string(unix_seconds(time)) + " s, " + std::to_string(milliseconds_within(time)) + " ms";
}

}  // namespace

std::vector<Case> info_cases()
{
    return {
        {"info of a new key", "0 subkeys (longest 0), 0 values (longest name 0, data 0)",
         [] { return counted(fresh("Info").info()); }},
        {"info of a key with subkeys and values", "2 subkeys (longest 6), 2 values (longest name 3, data 5)",
         [] { return counted(filled().info()); }},
        {"info counts text data in UTF-16 with its NUL", "8",
         [] {
             auto k = fresh("Info");
             // "abc" takes four UTF-16 units with its NUL, at two bytes each, so longest_data is 8
             // where the narrow text has 3.
             k.set_string("t", "abc");
             return std::to_string(k.info().longest_data);
         }},
        {"info through a key opened to set values only", "2 subkeys (longest 6), 2 values (longest name 3, data 5)",
         [] {
             // Called only to rebuild Info with two subkeys and two values; the key it returns is
             // closed at once.
             filled();
             // The handle has only KEY_SET_VALUE, yet the expected line asks for the full counts.
             return counted(scratch().open("Info", KEY_SET_VALUE).info());
         }},
        {"info of HKEY_CURRENT_USER", "has subkeys",
         [] { return keywright::key_view(HKEY_CURRENT_USER).info().subkeys > 0 ? "has subkeys" : "none"; }},
        {"last write of a key written now", "now",
         [] {
             // Ten minutes either way still catches a wrong conversion without failing on a small
             // difference between the registry's stamp and this clock.
             const auto now = std::chrono::system_clock::now();
             const auto written = filled().info().last_write_time;
             return written > now - std::chrono::minutes(10) && written < now + std::chrono::minutes(10)
                        ? "now"
                        : "another time";
         }},
        {"last write after a value is written", "later",
         [] {
             auto k = filled();
             const auto before = k.info().last_write_time;
             // The pause lets the clock move on, so the write after it can carry a stamp strictly
             // later than `before`.
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             k.set_dword("n", 8);
             return k.info().last_write_time > before ? "later" : "not later";
         }},
        {"FILETIME 1970-01-01", "0 s, 0 ms", [] { return converted(0x019DB1DE, 0xD53E8000); }},
        {"FILETIME 2026-12-13T09:15:02.123Z", "1797153302 s, 123 ms", [] { return converted(0x01DD8AE2, 0x6F0B4587); }},
        // 1601 may be before the clock's range (then it is the earliest it
        // holds): never a time wrapped around past 1970.
        {"FILETIME 0, 1601-01-01", "before 1970",
         [] {
             // A FILETIME of zero lies before 1970, so its converted time must compare below the
             // epoch, time_point().
             const auto time = keywright::detail::from_filetime(FILETIME{0, 0});
             return time < std::chrono::system_clock::time_point() ? "before 1970" : "not before 1970";
         }},
        {"info of no key", "registry_error 6: query key information: not an open key",
         [] { return raised([] { keywright::key_view().info(); }); }},
        {"info of no key, with an error code", "status 6, 0 values",
         [] {
             std::error_code ec;
             // info(ec) stores the failure instead of throwing, and the expected line asks for
             // zero values in what it returns.
             const auto info = keywright::key_view().info(ec);
             return status(ec) + ", " + std::to_string(info.values) + " values";
         }},
        {"info of a key deleted through another handle", "status 1018",
         [] {
             auto k = fresh("Info");
             const key victim = k.create("Victim");
             // Deletes the subkey through its parent while `victim` still holds its own open
             // handle to it.
             k.delete_subkey("Victim");
             std::error_code ec;
             victim.info(ec);
             return status(ec);
         }},
    };
}

}  // namespace layer_scenario
