/*
 * Defines the nine registry functions of the recording layer. Each one fills a RegistryCall from
 * its arguments, forwards them to the next definition of the same symbol, stores the returned
 * status in the call and appends the call to the process-wide recorder before returning that
 * status. Argument fields are filled before forwarding, so sizes hold the values on entry, not
 * what the service writes back. The recorder keeps calls in order and, when after_call is set,
 * runs it after each record while leaving the hook's own registry calls out.
 */
#include "support/recording_registry.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace keywright::testing {

RegistryRecorder& RegistryRecorder::instance()
{
    // A function-local static: one recorder for the whole process, built on its first use.
    static RegistryRecorder recorder;
    return recorder;
}

std::vector<std::string> RegistryRecorder::functions() const
{
    std::vector<std::string> names;
    for (const auto& call : calls_)
        names.push_back(call.function);
    return names;
}

void RegistryRecorder::record(RegistryCall call)
{
    calls_.push_back(call);
    // The hook is moved out while it runs, so that a registry call it makes reaches record with
    // after_call empty and does not run the hook again.
    if (after_call) {
        // The hook may call the registry itself; keep that out of the record.
        auto hook = std::move(after_call);
        {
            const RegistryCall current = calls_.back();  // the hook's own calls may move the record
            // When quiet ends, the record is cut back to its size at this point, which drops every
            // call the hook made.
            Unrecorded quiet;
            hook(current);
        }
        // The hook goes back only after quiet has trimmed the record, ready for the next recorded
        // call.
        after_call = std::move(hook);
    }
}

}  // namespace keywright::testing

namespace {

using keywright::testing::RegistryCall;
using keywright::testing::RegistryRecorder;

// The service's own definition of a function that this layer shadows.
template <class Function>
Function* real(const char* name)
{
    // RTLD_NEXT searches the objects loaded after this one, so it finds the definition these
    // wrappers shadow rather than the wrapper itself. The lookup is repeated on every call.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "recording registry: no %s to forward to\n", name);
        // With nothing to forward to, the wrapper cannot return a real status, so the process
        // stops here.
        std::abort();
    }
    return reinterpret_cast<Function*>(symbol);
}

RegistryCall begin(const char* function, HKEY key, const char* name = nullptr)
{
    RegistryCall call;
    call.function = function;
    call.key = key;
    // A null name leaves the optional empty, which keeps "no name" apart from an empty name.
    if (name)
        call.name = name;
    return call;
}

LONG record(RegistryCall call)
{
    // The status is read first because call is moved into the record next.
    const LONG status = call.status;
    RegistryRecorder::instance().record(std::move(call));
    return status;
}

}  // namespace

// extern "C" keeps the registry's unmangled names, and default visibility exports them, so the
// dynamic linker can bind the library's calls to these definitions.
#define KEYWRIGHT_RECORDED extern "C" __attribute__((visibility("default")))

KEYWRIGHT_RECORDED LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    RegistryCall call = begin("RegOpenKeyExA", hKey, lpSubKey);
    call.number = ulOptions;
    call.code = samDesired;
    call.out = phkResult;
    call.status = real<decltype(RegOpenKeyExA)>("RegOpenKeyExA")(hKey, lpSubKey, ulOptions, samDesired, phkResult);
    return record(std::move(call));
}

KEYWRIGHT_RECORDED LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    RegistryCall call = begin("RegCreateKeyA", hKey, lpSubKey);
    call.out = phkResult;
    call.size_in = phkResult && *phkResult == nullptr ? 0 : 1;  // 0: the handle variable was null beforehand
    call.status = real<decltype(RegCreateKeyA)>("RegCreateKeyA")(hKey, lpSubKey, phkResult);
    return record(std::move(call));
}

KEYWRIGHT_RECORDED LONG RegCloseKey(HKEY hKey)
{
    RegistryCall call = begin("RegCloseKey", hKey);
    call.status = real<decltype(RegCloseKey)>("RegCloseKey")(hKey);
    return record(std::move(call));
}

KEYWRIGHT_RECORDED LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                         LPBYTE lpData, LPDWORD lpcbData)
{
    RegistryCall call = begin("RegQueryValueExA", hKey, lpValueName);
    // Here the flag reflects lpReserved alone.
    call.extra_pointers_null = lpReserved == nullptr;
    call.out = lpType;
    call.data = lpData;
    call.size = lpcbData;
    // A null size pointer and a size of 0 on entry both record 0.
    call.size_in = lpcbData ? *lpcbData : 0;
    call.status =
        real<decltype(RegQueryValueExA)>("RegQueryValueExA")(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
    return record(std::move(call));
}

KEYWRIGHT_RECORDED LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                       DWORD cbData)
{
    RegistryCall call = begin("RegSetValueExA", hKey, lpValueName);
    call.number = Reserved;
    call.code = dwType;
    call.data = lpData;
    call.size_in = cbData;
    // The bytes are copied only when a buffer is given; a null lpData leaves bytes empty even when
    // cbData is not zero.
    if (lpData)
        call.bytes.assign(reinterpret_cast<const char*>(lpData), cbData);
    call.status = real<decltype(RegSetValueExA)>("RegSetValueExA")(hKey, lpValueName, Reserved, dwType, lpData, cbData);
    return record(std::move(call));
}

KEYWRIGHT_RECORDED LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    RegistryCall call = begin("RegDeleteKeyA", hKey, lpSubKey);
    call.status = real<decltype(RegDeleteKeyA)>("RegDeleteKeyA")(hKey, lpSubKey);
    return record(std::move(call));
}

KEYWRIGHT_RECORDED LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    RegistryCall call = begin("RegDeleteValueA", hKey, lpValueName);
    call.status = real<decltype(RegDeleteValueA)>("RegDeleteValueA")(hKey, lpValueName);
    return record(std::move(call));
}

KEYWRIGHT_RECORDED LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    RegistryCall call = begin("RegEnumKeyExA", hKey);
    call.number = dwIndex;
    call.name_buffer = lpName;
    call.size = lpcchName;
    call.size_in = lpcchName ? *lpcchName : 0;
    // The flag is true only when all three of reserved, class and class size are null.
    call.extra_pointers_null = !lpReserved && !lpClass && !lpcchClass;
    call.last_write_given = lpftLastWriteTime != nullptr;
    call.status = real<decltype(RegEnumKeyExA)>("RegEnumKeyExA")(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass,
                                                                 lpcchClass, lpftLastWriteTime);
    return record(std::move(call));
}

KEYWRIGHT_RECORDED LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    RegistryCall call = begin("RegEnumValueA", hKey);
    call.number = dwIndex;
    call.name_buffer = lpValueName;
    call.data = lpData;
    call.size = lpcchValueName;
    call.size_in = lpcchValueName ? *lpcchValueName : 0;
    call.out = lpType;
    // data_size_given tells a null lpcbData apart from a capacity of 0, since both leave
    // data_size_in at 0.
    call.data_size_given = lpcbData != nullptr;
    call.data_size_in = lpcbData ? *lpcbData : 0;
    call.extra_pointers_null = lpReserved == nullptr;
    call.status = real<decltype(RegEnumValueA)>("RegEnumValueA")(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved,
                                                                 lpType, lpData, lpcbData);
    return record(std::move(call));
}
