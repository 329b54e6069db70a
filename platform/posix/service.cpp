// The nine registry operations on our own store, with the statuses and
// outputs of the Windows registry. Each checks its arguments, finds the
// handle's key and rights, and leaves the rest to the store.
//
// One lock serialises every call of the process: the handle table and the
// database connection are shared, and SQLite serialises writers anyway.

#include "handle_table.h"
#include "names.h"
#include "registry_store.h"
#include "store.h"
#include "store_location.h"

#include <cstring>
#include <mutex>

namespace keywright::registry {
namespace {

constexpr DWORD max_dword = 0xFFFFFFFF;

bool is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

class Service {
public:
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    // The entry of an open handle whose access includes `needed`: else
    // ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED. Opens the store on first use.
    LONG resolve(HKEY handle, REGSAM needed, OpenKey*& entry)
    {
        entry = handles_.find(handle);
        if (entry == nullptr)
            return ERROR_INVALID_HANDLE;
        if ((entry->access & needed) != needed)
            return ERROR_ACCESS_DENIED;
        return ensure_store();
    }

    // One step of a listing of subkeys or values, on an open handle with the
    // right to list them.
    LONG listing_step(HKEY handle, DWORD index, bool values, const Entry*& row)
    {
        OpenKey* entry = nullptr;
        if (const LONG status = resolve(handle, values ? KEY_QUERY_VALUE : KEY_ENUMERATE_SUB_KEYS, entry);
            status != ERROR_SUCCESS)
            return status;
        return values ? store_.value_at(entry->key, index, entry->values, row)
                      : store_.subkey_at(entry->key, index, entry->subkeys, row);
    }

    Store& store() { return store_; }
    HandleTable& handles() { return handles_; }

    LONG use(const std::string& path)
    {
        handles_.close_all();
        path_ = path;
        path_chosen_ = true;
        return open_store();
    }

    std::string path() { return path_chosen_ ? path_ : default_store_path(); }

    const std::string& error() const { return error_; }

    LONG ensure_store()
    {
        if (store_.is_open())
            return ERROR_SUCCESS;
        if (!path_chosen_) {
            path_ = default_store_path();
            path_chosen_ = true;
        }
        return open_store();
    }

private:
    LONG open_store()
    {
        error_.clear();
        LONG status = prepare_store_file(path_, error_);
        if (status == ERROR_SUCCESS) {
            status = store_.open(path_);
            if (status != ERROR_SUCCESS)
                error_ = store_.open_error();
        }
        if (status != ERROR_SUCCESS)
            error_ = path_ + ": " + error_;
        return status;
    }

    std::mutex mutex_;
    Store store_;
    HandleTable handles_;
    std::string path_;
    bool path_chosen_ = false;
    std::string error_;
};

// At namespace scope, so that it is built before and destroyed after the
// static objects of every program and library that uses this one.
Service service;

// Copies a name and its NUL into a caller's buffer of `*capacity` characters;
// on success `*capacity` becomes the name's length.
LONG copy_name(std::string_view name, char* buffer, LPDWORD capacity)
{
    if (*capacity < name.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *capacity = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

LONG use_store(const std::string& path)
{
    auto guard = service.lock();
    return service.use(path);
}

std::string store_path()
{
    auto guard = service.lock();
    return service.path();
}

LONG begin_batch()
{
    auto guard = service.lock();
    if (const LONG status = service.ensure_store(); status != ERROR_SUCCESS)
        return status;
    return service.store().begin_batch();
}

LONG end_batch(bool commit)
{
    auto guard = service.lock();
    return service.store().end_batch(commit);
}

std::string store_error()
{
    auto guard = service.lock();
    return service.error();
}

bool store_is_read_only()
{
    auto guard = service.lock();
    return service.store().read_only();
}

}  // namespace keywright::registry

using namespace keywright::registry;

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    *phkResult = nullptr;
    auto guard = service.lock();
    OpenKey* parent = nullptr;
    if (const LONG status = service.resolve(hKey, 0, parent); status != ERROR_SUCCESS)
        return status;
    std::vector<std::string_view> path;
    if (const LONG status = split_key_path(lpSubKey, path); status != ERROR_SUCCESS)
        return status;
    if (path.empty() && parent->permanent) {
        *phkResult = hKey;  // a root opened as itself is the root's own value
        return ERROR_SUCCESS;
    }
    KeyId key = 0;
    if (const LONG status = service.store().find_key(parent->key, path, key); status != ERROR_SUCCESS)
        return status;
    *phkResult = service.handles().add(key, granted_access(samDesired));
    return ERROR_SUCCESS;
}

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto guard = service.lock();
    OpenKey* parent = nullptr;
    if (const LONG status = service.resolve(hKey, 0, parent); status != ERROR_SUCCESS)
        return status;
    std::vector<std::string_view> path;
    if (const LONG status = split_key_path(lpSubKey, path); status != ERROR_SUCCESS)
        return status;
    KeyId key = 0;
    if (const LONG status = service.store().create_key(parent->key, path, key); status != ERROR_SUCCESS)
        return status;
    *phkResult = service.handles().add(key, KEY_ALL_ACCESS);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey)
{
    auto guard = service.lock();
    return service.handles().close(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData)
{
    if ((lpData && !lpcbData) || lpReserved)
        return ERROR_INVALID_PARAMETER;
    auto guard = service.lock();
    OpenKey* entry = nullptr;
    if (const LONG status = service.resolve(hKey, KEY_QUERY_VALUE, entry); status != ERROR_SUCCESS)
        return status;
    const std::string_view name = lpValueName ? lpValueName : "";
    const Entry* row = nullptr;
    LONG status = ERROR_FILE_NOT_FOUND;
    if (name.size() <= max_value_name)
        status = service.store().query_value(entry->key, fold(name), row);
    if (status == ERROR_FILE_NOT_FOUND) {
        if (lpType)
            *lpType = REG_NONE;
        if (!lpData && lpcbData)
            *lpcbData = 0;
    }
    if (status != ERROR_SUCCESS)
        return status;

    const std::size_t size = row->data.size();
    if (lpType)
        *lpType = static_cast<DWORD>(row->number);
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = static_cast<DWORD>(size);
            return ERROR_MORE_DATA;
        }
        if (size)
            std::memcpy(lpData, row->data.data(), size);
    }
    if (lpcbData)
        *lpcbData = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    auto guard = service.lock();
    OpenKey* entry = nullptr;
    if (const LONG status = service.resolve(hKey, KEY_SET_VALUE, entry); status != ERROR_SUCCESS)
        return status;
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    const std::string_view name = lpValueName ? lpValueName : "";
    if (name.size() > max_value_name)
        return ERROR_INVALID_PARAMETER;

    // Text stored without its final NUL gets one, as the Windows registry
    // does; the caller's buffer is never read past its stated size.
    if (is_text_type(dwType) && cbData > 0 && lpData[cbData - 1] != 0) {
        if (cbData == max_dword)
            return ERROR_INVALID_PARAMETER;
        std::basic_string<unsigned char> terminated(lpData, cbData);
        terminated.push_back(0);
        return service.store().set_value(entry->key, name, dwType, terminated.data(), terminated.size());
    }
    return service.store().set_value(entry->key, name, dwType, lpData, cbData);
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto guard = service.lock();
    OpenKey* entry = nullptr;
    if (const LONG status = service.resolve(hKey, 0, entry); status != ERROR_SUCCESS)
        return status;
    std::vector<std::string_view> path;
    if (const LONG status = split_key_path(lpSubKey, path); status != ERROR_SUCCESS)
        return status;
    return service.store().delete_key(entry->key, path);
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    auto guard = service.lock();
    OpenKey* entry = nullptr;
    if (const LONG status = service.resolve(hKey, KEY_SET_VALUE, entry); status != ERROR_SUCCESS)
        return status;
    const std::string_view name = lpValueName ? lpValueName : "";
    if (name.size() > max_value_name)
        return ERROR_FILE_NOT_FOUND;
    return service.store().delete_value(entry->key, fold(name));
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    auto guard = service.lock();
    const Entry* row = nullptr;
    if (const LONG status = service.listing_step(hKey, dwIndex, false, row); status != ERROR_SUCCESS)
        return status;
    if (const LONG status = copy_name(row->name, lpName, lpcchName); status != ERROR_SUCCESS)
        return status;
    // Keys carry no class text.
    if (lpClass && *lpcchClass > 0)
        lpClass[0] = '\0';
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime) {
        const auto time = static_cast<std::uint64_t>(row->number);
        lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(time & max_dword);
        lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(time >> 32);
    }
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    auto guard = service.lock();
    const Entry* row = nullptr;
    if (const LONG status = service.listing_step(hKey, dwIndex, true, row); status != ERROR_SUCCESS)
        return status;

    const std::string_view name = row->name;
    const std::size_t size = row->data.size();
    if (*lpcchValueName < name.size() + 1)
        return ERROR_MORE_DATA;  // nothing written, unlike a truncated name
    if (lpData && *lpcbData < size) {
        *lpcbData = static_cast<DWORD>(size);
        if (lpType)
            *lpType = static_cast<DWORD>(row->number);
        return ERROR_MORE_DATA;
    }
    copy_name(name, lpValueName, lpcchValueName);
    if (lpType)
        *lpType = static_cast<DWORD>(row->number);
    if (lpData && size)
        std::memcpy(lpData, row->data.data(), size);
    if (lpcbData)
        *lpcbData = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}
