// The registry API as Keywright calls it.
//
// On Windows this is the system's own API (advapi32). Elsewhere it is our
// registry service (registry/), which declares the same types, constants
// and narrow-character functions with the same parameter lists, so that
// code above this header never asks which platform it is on.
//
// What a backend must provide:
//  - Statuses as the Windows registry returns them: ERROR_SUCCESS on success,
//    ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_MORE_DATA (with
//    the needed size written back) for a buffer that is too small,
//    ERROR_NO_MORE_ITEMS past the end of a listing, ERROR_INVALID_HANDLE for
//    a null, closed or made-up handle, ERROR_ACCESS_DENIED when the handle's
//    access mask lacks the right, ERROR_KEY_DELETED for a key deleted through
//    another handle. Never a crash for a null pointer or a bad handle.
//  - Key and value names that are case-insensitive and keep their spelling;
//    '\' separates key levels, and one open or create may name several.
//    Narrow names are UTF-8 in our service, compared as Windows compares them
//    (registry/base/names.h); on Windows they are in the process's code page.
//  - The standard keys (HKLM\SOFTWARE, HKLM\SOFTWARE\Classes, HKLM\SYSTEM,
//    HKU\.DEFAULT, HKCU\Software) in every registry, and HKEY_CLASSES_ROOT and
//    HKEY_CURRENT_CONFIG as other names for keys below HKEY_LOCAL_MACHINE.
//    HKEY_DYN_DATA, a root of older Windows versions, opens but holds nothing
//    and cannot be written.
//  - Thread safety: any function may be called from any thread at any time.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else  // our own registry service

#include <cstdint>

#if defined(KEYWRIGHT_REGISTRY_BUILD)
#define KEYWRIGHT_REGISTRY_API __attribute__((visibility("default")))
#else
#define KEYWRIGHT_REGISTRY_API
#endif

// An open key. Only the service knows what stands behind it.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

// The widths of the Windows API, 64-bit programs included: DWORD and REGSAM
// are unsigned 32-bit, LONG is signed 32-bit. A program ported from Windows
// that stores a DWORD with sizeof(DWORD) stores four bytes here too.
using DWORD = std::uint32_t;
using LPDWORD = DWORD*;
using REGSAM = DWORD;
using LONG = std::int32_t;
using BYTE = unsigned char;
using LPBYTE = BYTE*;
using LPSTR = char*;
using LPCSTR = const char*;
using BOOL = int;
using HANDLE = void*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

// Statuses.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_DISK_FULL = 112;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_NOACCESS = 998;
inline constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Value types. Any 32-bit type code is stored and returned unchanged; these
// are the ones with a meaning.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_RESOURCE_LIST = 8;
inline constexpr DWORD REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr DWORD REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM WRITE_DAC = 0x00040000;
inline constexpr REGSAM WRITE_OWNER = 0x00080000;
inline constexpr REGSAM SYNCHRONIZE = 0x00100000;
inline constexpr REGSAM STANDARD_RIGHTS_READ = READ_CONTROL;
inline constexpr REGSAM STANDARD_RIGHTS_WRITE = READ_CONTROL;
inline constexpr REGSAM STANDARD_RIGHTS_ALL = 0x001F0000;
inline constexpr REGSAM STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr REGSAM KEY_READ = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_WRITE = STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | KEY_QUERY_VALUE | KEY_SET_VALUE |
                                         KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
inline constexpr REGSAM GENERIC_ALL = 0x10000000;
inline constexpr REGSAM GENERIC_EXECUTE = 0x20000000;
inline constexpr REGSAM GENERIC_WRITE = 0x40000000;
inline constexpr REGSAM GENERIC_READ = 0x80000000;

// What RegNotifyChangeKeyValue watches for.
inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;        // a subkey added or deleted, the key deleted
inline constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;  // never changes here
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;    // a value set to other data or type, or deleted
inline constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;    // never changes here
inline constexpr DWORD REG_NOTIFY_THREAD_AGNOSTIC = 0x10000000;

// The predefined roots carry the values the Windows API gives them: 32-bit
// numbers with the top bit set, sign-extended to the width of a pointer.
// They are macros, as on Windows, because a pointer made from an integer is
// not a constant expression.
#define KEYWRIGHT_PREDEFINED_ROOT(n) (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(n))))
#define HKEY_CLASSES_ROOT KEYWRIGHT_PREDEFINED_ROOT(0x80000000u)
#define HKEY_CURRENT_USER KEYWRIGHT_PREDEFINED_ROOT(0x80000001u)
#define HKEY_LOCAL_MACHINE KEYWRIGHT_PREDEFINED_ROOT(0x80000002u)
#define HKEY_USERS KEYWRIGHT_PREDEFINED_ROOT(0x80000003u)
#define HKEY_CURRENT_CONFIG KEYWRIGHT_PREDEFINED_ROOT(0x80000005u)
#define HKEY_DYN_DATA KEYWRIGHT_PREDEFINED_ROOT(0x80000006u)

// The operations, with the Windows API's parameter lists.
extern "C" {
KEYWRIGHT_REGISTRY_API LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                          PHKEY phkResult);
KEYWRIGHT_REGISTRY_API LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
KEYWRIGHT_REGISTRY_API LONG RegCloseKey(HKEY hKey);
KEYWRIGHT_REGISTRY_API LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                             LPBYTE lpData, LPDWORD lpcbData);
KEYWRIGHT_REGISTRY_API LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                           const BYTE* lpData, DWORD cbData);
KEYWRIGHT_REGISTRY_API LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
KEYWRIGHT_REGISTRY_API LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
KEYWRIGHT_REGISTRY_API LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                          LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
KEYWRIGHT_REGISTRY_API LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
KEYWRIGHT_REGISTRY_API LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                             LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                             LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                             LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);
// Waits until the key (with bWatchSubtree, or any key below it) changes as
// dwNotifyFilter says, by any process using the store: fAsynchronous FALSE
// blocks the calling thread until then (hEvent is not used). Any filter is
// taken, as by the Windows registry; only REG_NOTIFY_CHANGE_NAME and
// REG_NOTIFY_CHANGE_LAST_SET can be met, and a value written again with its
// type and data is no change. The wait also ends, with ERROR_SUCCESS, when
// the key is deleted, whatever the filter (the Windows registry waits on
// where the filter lacks REG_NOTIFY_CHANGE_NAME, for ever), and when another
// thread closes hKey meanwhile (closing another handle to the key, or a
// predefined root, ends nothing).
// The handle needs KEY_NOTIFY (else ERROR_ACCESS_DENIED); a key already
// deleted gives ERROR_KEY_DELETED. fAsynchronous TRUE gives
// ERROR_INVALID_HANDLE without an event, as on Windows, and otherwise
// ERROR_NOT_SUPPORTED: an event is a Windows kernel object, which this
// service has none of; watch_key (posix/registry_store.h) gives a file
// descriptor to wait on instead.
KEYWRIGHT_REGISTRY_API LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                                    BOOL fAsynchronous);
}

#endif  // _WIN32
