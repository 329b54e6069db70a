// The registry calls are C functions: nothing C++ throws may leave them. With
// every allocation that a call makes failing in turn, each call answers
// ERROR_OUTOFMEMORY (or succeeds when it did not need that allocation), and
// the registry goes on working afterwards, no transaction left open.

#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/registry_helpers.h"
#include "support/temporary_directory.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <utility>

namespace {

// While armed, the allocation at this count fails; -1: disarmed.
std::atomic<long> allocations_until_failure{-1};

}  // namespace

void* operator new(std::size_t size)
{
    if (allocations_until_failure.load() >= 0 && allocations_until_failure.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);  // NOLINT: the allocation above is malloc's
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);  // NOLINT: the allocation above is malloc's
}

using namespace keywright::testing;
namespace fs = std::filesystem;

namespace {

TEST(AllocationFailure, EveryCallAnswersOutOfMemoryAndTheRegistryGoesOn)
{
    const TemporaryDirectory dir("alloc");
    const std::string path = (dir / "registry.db").string();
    ASSERT_EQ(keywright::registry::use_store(path), ERROR_SUCCESS);
    HKEY key = create_key(HKEY_CURRENT_USER, "Software\\Allocation failures here");
    ASSERT_EQ(set_text(key, "A value name long enough to be allocated", "data"), ERROR_SUCCESS);
    RegCloseKey(create_key(key, "A subkey name long enough to be allocated"));

    // Each call runs while allocations fail; only registry calls run then.
    // What it changed is put back afterwards.
    const char* const value_name = "A value name long enough to be allocated";
    const char* const subkey_name = "A subkey name long enough to be allocated";
    const char* const new_path = "Another new key of a long name\\and one below it";
    char name[1024], data[1024];
    HKEY handle = nullptr;
    struct CallCase {
        const char* call;
        std::function<LONG()> run;
        std::function<void()> restore;
    };
    const CallCase cases[] = {
        {"open", [&] { return RegOpenKeyExA(key, subkey_name, 0, KEY_READ, &handle); },
         [&] { RegCloseKey(std::exchange(handle, nullptr)); }},
        {"create a new key below a new one", [&] { return RegCreateKeyA(key, new_path, &handle); },
         [&] {
             RegCloseKey(std::exchange(handle, nullptr));
             RegDeleteKeyA(key, new_path);
             RegDeleteKeyA(key, "Another new key of a long name");
         }},
        {"set text without its NUL",
         [&] { return RegSetValueExA(key, value_name, 0, REG_SZ, bytes("text without a NUL"), 18); }, [] {}},
        {"query",
         [&] {
             DWORD size = sizeof data;
             return RegQueryValueExA(key, value_name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
         },
         [] {}},
        {"list subkeys",
         [&] {
             DWORD capacity = sizeof name;
             return RegEnumKeyExA(key, 0, name, &capacity, nullptr, nullptr, nullptr, nullptr);
         },
         [] {}},
        {"list values",
         [&] {
             DWORD capacity = sizeof name, size = sizeof data;
             return RegEnumValueA(key, 0, name, &capacity, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
         },
         [] {}},
        {"query key information",
         [&] {
             DWORD values = 0, longest_name = 0;
             return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest_name,
                                     nullptr, nullptr, nullptr);
         },
         [] {}},
        {"delete a value", [&] { return RegDeleteValueA(key, value_name); },
         [&] { set_text(key, value_name, "data"); }},
        {"close", [&] { return RegCloseKey(handle); },
         [&] {
             handle = nullptr;
             RegOpenKeyExA(key, subkey_name, 0, KEY_READ, &handle);
         }},
    };
    for (const auto& c : cases) {
        c.restore();
        for (long failing = 0;; ++failing) {
            allocations_until_failure = failing;
            LONG status = ERROR_SUCCESS;
            try {
                status = c.run();
            } catch (...) {
                allocations_until_failure = -1;
                ADD_FAILURE() << c.call << ": an exception left a registry call (allocation " << failing << ")";
                break;
            }
            const bool failure_reached = allocations_until_failure < 0;
            allocations_until_failure = -1;
            EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_OUTOFMEMORY)
                << c.call << ", allocation " << failing << " failing: status " << status;
            c.restore();
            // The registry works on.
            ASSERT_EQ(set_text(key, "Still working", std::to_string(failing)), ERROR_SUCCESS) << c.call;
            if (!failure_reached)
                break;  // the call made fewer allocations than that: every one was tried
        }
    }
    RegCloseKey(handle);
    // No transaction was left open: another process can write.
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    const pid_t other = spawn_on_store(path, [] {
        HKEY shared = nullptr;
        return RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Allocation failures here", 0, KEY_ALL_ACCESS, &shared) ==
                   ERROR_SUCCESS &&
               set_text(shared, "From another process", "x") == ERROR_SUCCESS;
    });
    EXPECT_EQ(wait_for(other, std::chrono::seconds(60)), 0) << "the store was left locked";
}

}  // namespace
