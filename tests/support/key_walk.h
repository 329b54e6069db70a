// What RegQueryInfoKeyA ought to answer for a key, found the long way: by
// listing its subkeys and values (RegEnumKeyExA, RegEnumValueA) and measuring
// each, and its last-write time as its parent's listing shows it.
#pragma once

#include "common/text_types.h"
#include "common/utf8.h"
#include "registry.h"
#include "support/registry_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keywright::testing {

struct KeyMeasures {
    DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_value_name = 0, longest_data = 0;
    std::uint64_t written = 0;  // FILETIME as one number; 0 where it was not asked for

    bool operator==(const KeyMeasures& other) const
    {
        return subkeys == other.subkeys && longest_subkey == other.longest_subkey && values == other.values &&
               longest_value_name == other.longest_value_name && longest_data == other.longest_data &&
               written == other.written;
    }
};

inline std::ostream& operator<<(std::ostream& out, const KeyMeasures& m)
{
    return out << "subkeys " << m.subkeys << " (longest " << m.longest_subkey << "), values " << m.values
               << " (longest name " << m.longest_value_name << ", data " << m.longest_data << "), written "
               << m.written;
}

inline std::uint64_t filetime_number(const FILETIME& time)
{
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// RegQueryInfoKeyA's answer, with the time or without it.
inline KeyMeasures queried_measures(HKEY key, bool with_time)
{
    KeyMeasures m;
    FILETIME written{};
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &m.subkeys, &m.longest_subkey, nullptr, &m.values,
                               &m.longest_value_name, &m.longest_data, nullptr, with_time ? &written : nullptr),
              ERROR_SUCCESS);
    m.written = with_time ? filetime_number(written) : 0;
    return m;
}

// The last-write time of `parent`'s subkey `name`, from the parent's listing.
inline std::uint64_t listed_time(HKEY parent, std::string_view name)
{
    char listed[1024];
    for (DWORD i = 0;; ++i) {
        DWORD capacity = sizeof listed;
        FILETIME written{};
        const LONG rc = RegEnumKeyExA(parent, i, listed, &capacity, nullptr, nullptr, nullptr, &written);
        if (rc != ERROR_SUCCESS) {
            ADD_FAILURE() << "no subkey " << name << " listed: " << rc;
            return 0;
        }
        if (std::string_view(listed, capacity) == name)
            return filetime_number(written);
    }
}

// The counts and longest lengths, by listing `key` (names in UTF-16 code
// units; text data in bytes of UTF-16, as the Windows registry keeps it).
inline KeyMeasures walked_measures(HKEY key)
{
    KeyMeasures m;
    for (const std::string& subkey : subkey_names(key)) {
        ++m.subkeys;
        m.longest_subkey = std::max(m.longest_subkey, static_cast<DWORD>(utf8::utf16_length(subkey)));
    }
    std::string name(65536, '\0');
    std::string data(1 << 20, '\0');
    for (DWORD i = 0;; ++i) {
        DWORD capacity = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
        const LONG rc =
            RegEnumValueA(key, i, name.data(), &capacity, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        ++m.values;
        m.longest_value_name = std::max(
            m.longest_value_name, static_cast<DWORD>(utf8::utf16_length(std::string_view(name.data(), capacity))));
        const DWORD measured =
            is_text_type(type) ? static_cast<DWORD>(2 * utf8::utf16_length(std::string_view(data.data(), size))) : size;
        m.longest_data = std::max(m.longest_data, measured);
    }
    return m;
}

// The whole answer found the long way for `parent`'s subkey `name`, open as `key`.
inline KeyMeasures walked_measures(HKEY parent, std::string_view name, HKEY key)
{
    KeyMeasures m = walked_measures(key);
    m.written = listed_time(parent, name);
    return m;
}

// RegQueryInfoKeyA's answers, with the time, for every key of the tree below
// `key` (not `key` itself), by path below it: what each key holds, and
// whether that is what listing it finds.
inline void query_tree(HKEY key, const std::string& path, std::vector<std::pair<std::string, KeyMeasures>>& answers)
{
    for (const std::string& subkey : subkey_names(key)) {
        HKEY below = nullptr;
        ASSERT_EQ(RegOpenKeyExA(key, subkey.c_str(), 0, KEY_READ, &below), ERROR_SUCCESS) << subkey;
        const std::string below_path = path + "\\" + subkey;
        answers.emplace_back(below_path, queried_measures(below, true));
        EXPECT_EQ(answers.back().second, walked_measures(key, subkey, below)) << below_path;
        query_tree(below, below_path, answers);
        RegCloseKey(below);
    }
}

}  // namespace keywright::testing
