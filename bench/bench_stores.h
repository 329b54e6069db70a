// The stores the Google Benchmark programs work on: made in
// KEYWRIGHT_BENCH_DATA (default: a folder in /tmp), once per size, and kept
// for later runs.
#pragma once

#include "Keywright.h"
#include "operations.h"
#include "posix/registry_store.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace keywright::bench {

inline std::filesystem::path data_dir()
{
    const char* named = std::getenv("KEYWRIGHT_BENCH_DATA");
    std::filesystem::path dir =
        named && *named ? std::filesystem::path(named) : std::filesystem::temp_directory_path() / "keywright-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

inline void use_store_or_fail(const std::filesystem::path& path)
{
    if (keywright::registry::use_store(path.string()) != ERROR_SUCCESS) {
        std::fprintf(stderr, "registry_benchmark: %s\n", keywright::registry::store_error().c_str());
        std::exit(1);
    }
}

// The store of a key of `size` values ("Values", each a REG_DWORD called
// entryN) or of `size` subkeys ("Subkeys", when `subkeys`), below the bench
// key, made on first use; returns its path.
inline std::filesystem::path use_scale_store(long size, bool subkeys)
{
    const std::filesystem::path path = data_dir() / ((subkeys ? "subkeys-" : "values-") + std::to_string(size) + ".db");
    const bool made = std::filesystem::exists(path);
    use_store_or_fail(path);
    if (made)
        return path;
    keywright::registry::begin_batch();
    CKeywright root;
    root.Attatch(CKeywright::CreateKey(HKEY_CURRENT_USER, bench_path));
    CKeywright key;
    key.Attatch(CKeywright::CreateKey(root.GetKey(), subkeys ? "Subkeys" : "Values"));
    const unsigned char data[4] = {1, 2, 3, 4};
    for (long i = 0; i < size; ++i) {
        const std::string name = "entry" + std::to_string(i);
        if (subkeys)
            RegCloseKey(CKeywright::CreateKey(key.GetKey(), name));
        else
            key.SetValue(name, data, 4, REG_DWORD);
    }
    keywright::registry::end_batch(true);
    return path;
}

}  // namespace keywright::bench
