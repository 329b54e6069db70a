// Small helpers for tests that drive the registry API directly.
#pragma once

#include "common/hex.h"
#include "registry.h"
#include "support/made_up_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace keywright::testing {

inline const BYTE* bytes(std::string_view text)
{
    return reinterpret_cast<const BYTE*>(text.data());
}

// Creates (or opens) a key and returns its handle; fails the test otherwise.
inline HKEY create_key(HKEY parent, const char* path)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(parent, path, &key), ERROR_SUCCESS) << path;
    return key;
}

inline HKEY open_key(HKEY parent, const char* path, REGSAM access)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(parent, path, 0, access, &key), ERROR_SUCCESS) << path;
    return key;
}

// Stores text as REG_SZ with its terminating NUL.
inline LONG set_text(HKEY key, const char* name, std::string_view text)
{
    const std::string terminated(text);
    return RegSetValueExA(key, name, 0, REG_SZ, bytes(terminated), static_cast<DWORD>(terminated.size() + 1));
}

inline LONG set_bytes(HKEY key, const char* name, DWORD type, std::string_view data)
{
    return RegSetValueExA(key, name, 0, type, bytes(data), static_cast<DWORD>(data.size()));
}

// The value's data as bytes; empty with the status in `status` when missing.
inline std::string read_value(HKEY key, const char* name, DWORD* type = nullptr, LONG* status = nullptr)
{
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
    std::string data(size, '\0');
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (status)
        *status = rc;
    if (rc != ERROR_SUCCESS)
        return {};
    data.resize(size);
    return data;
}

// Every subkey name of a key, in listing order.
inline std::vector<std::string> subkey_names(HKEY key)
{
    std::vector<std::string> names;
    char name[1024];
    for (DWORD i = 0;; ++i) {
        DWORD capacity = sizeof name;
        const LONG rc = RegEnumKeyExA(key, i, name, &capacity, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name, capacity);
    }
}

// Every value name of a key, in listing order.
inline std::vector<std::string> value_names(HKEY key)
{
    std::vector<std::string> names;
    std::string name(16384, '\0');
    for (DWORD i = 0;; ++i) {
        DWORD capacity = static_cast<DWORD>(name.size());
        const LONG rc = RegEnumValueA(key, i, name.data(), &capacity, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name.data(), capacity);
    }
}

// Every key below `key` (called `path`), depth first in listing order, with
// its values: a line per key, and a line per value with its name, type and
// data in hex (a long one by its size and its first eight bytes).
inline std::string dump_tree(HKEY key, const std::string& path)
{
    std::string dump = path + "\n";
    for (const std::string& name : value_names(key)) {
        DWORD type = 0;
        const std::string data = read_value(key, name.c_str(), &type);
        dump += "  " + name + " " + std::to_string(type) + " " +
                (data.size() <= 16
                     ? hex::bytes(data, hex::Letters::lower)
                     : std::to_string(data.size()) + " bytes " + hex::bytes(data.substr(0, 8), hex::Letters::lower)) +
                "\n";
    }
    for (const std::string& name : subkey_names(key)) {
        HKEY sub = nullptr;
        EXPECT_EQ(RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, &sub), ERROR_SUCCESS) << path << "\\" << name;
        dump += dump_tree(sub, path + "\\" + name);
        RegCloseKey(sub);
    }
    return dump;
}

}  // namespace keywright::testing
