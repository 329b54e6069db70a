// The nine registry operations on our own store, with the statuses and
// outputs of the Windows registry. Each checks its arguments, finds the
// handle's key and rights, and leaves the rest to the store.
//
// One lock serialises the calls of a process: the handle table and the
// database connection are shared. It is never held while waiting for another
// process: a call that finds the store locked (a writer elsewhere) lets go of
// it, waits, and starts again, so that other threads read, open, close and
// list meanwhile. Nothing C++ throws leaves the C functions: allocation
// failure is ERROR_OUTOFMEMORY.
//
// A process forked from one that used the store gives up the connection it
// inherited (SQLite's connections and locks belong to the process that made
// them) and opens its own at its first call; its handles keep their numbers
// and keys.

#include "handle_table.h"
#include "names.h"
#include "registry_store.h"
#include "status.h"
#include "store.h"
#include "store_location.h"
#include "store_wait.h"

#include <pthread.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace keywright::registry {
namespace {

bool is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

class Service {
public:
    Service();

    std::mutex& mutex() { return mutex_; }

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

    // The entry of an open handle (any access) and the components of `subkey`
    // below it.
    LONG resolve_path(HKEY handle, LPCSTR subkey, OpenKey*& entry, std::vector<std::string_view>& path)
    {
        if (const LONG status = resolve(handle, 0, entry); status != ERROR_SUCCESS)
            return status;
        return split_key_path(subkey, path);
    }

    // One step of a listing of subkeys or values, on an open handle with the
    // right to list them.
    LONG listing_step(HKEY handle, DWORD index, bool values, OpenKey*& entry, const Entry*& row)
    {
        if (const LONG status = resolve(handle, values ? KEY_QUERY_VALUE : KEY_ENUMERATE_SUB_KEYS, entry);
            status != ERROR_SUCCESS)
            return status;
        const LONG status = values ? store_.value_at(entry->key, index, entry->values, row)
                                   : store_.subkey_at(entry->key, index, entry->subkeys, row);
        // Many handles listing at once share the cache's budget: past it,
        // the others' windows go.
        if (store_.windows_over_budget())
            handles_.drop_listing_windows(entry);
        return status;
    }

    Store& store() { return store_; }
    HandleTable& handles() { return handles_; }
    // Room for a folded name, reused by every call so that most calls allocate nothing.
    std::string& folded() { return folded_; }

    LONG use(const std::string& path)
    {
        handles_.close_all();
        path_ = absolute_store_path(path);
        path_chosen_ = true;
        return open_store();
    }

    std::string path() { return path_chosen_ ? path_ : absolute_store_path(default_store_path()); }

    const std::string& error() const { return error_; }

    LONG ensure_store()
    {
        // A connection inherited through fork() is given up; the child opens
        // one of its own below.
        if (std::exchange(forked_, false) && store_.opened_by_another_process())
            store_.close();
        if (store_.is_open())
            return ERROR_SUCCESS;
        if (!path_chosen_) {
            path_ = absolute_store_path(default_store_path());
            path_chosen_ = true;
        }
        return open_store();
    }

    // In the child of a fork, before it runs anything else.
    void note_fork() { forked_ = true; }

private:
    LONG open_store()
    {
        store_.close();  // whatever happens next, nothing of the store before stays open
        error_.clear();
        LONG status = prepare_store_file(path_, error_);
        if (status == ERROR_SUCCESS) {
            status = store_.open(path_);
            if (status != ERROR_SUCCESS)
                error_ = store_.open_error();
            else
                handles_.set_roots(store_.roots());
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
    bool forked_ = false;
    std::string error_;
    std::string folded_;
};

// At namespace scope, so that it is built before and destroyed after the
// static objects of every program and library that uses this one.
Service service;

// A fork while another thread is inside a call would leave the child a lock
// that nobody in it can release: the fork waits for the call to end.
Service::Service()
{
    pthread_atfork([] { service.mutex().lock(); }, [] { service.mutex().unlock(); },
                   [] {
                       service.note_fork();
                       service.mutex().unlock();
                   });
}

// Runs `call` under the service's lock, again after a wait without the lock
// while another process has the store locked, and turns whatever C++ throws
// into a status.
template <class Call>
LONG serve(Call&& call) noexcept
{
    try {
        StoreWait wait;
        for (;;) {
            LONG status = ERROR_SUCCESS;
            {
                std::lock_guard<std::mutex> guard(service.mutex());
                status = call();
            }
            if (status != status_store_busy)
                return status;
            if (!wait.next())
                return ERROR_REGISTRY_IO_FAILED;
        }
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_REGISTRY_IO_FAILED;
    }
}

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
    return serve([&] { return service.use(path); });
}

std::string store_path()
{
    std::lock_guard<std::mutex> guard(service.mutex());
    return service.path();
}

LONG begin_batch()
{
    return serve([] {
        if (const LONG status = service.ensure_store(); status != ERROR_SUCCESS)
            return status;
        return service.store().begin_batch();
    });
}

LONG end_batch(bool commit)
{
    return serve([commit] { return service.store().end_batch(commit); });
}

std::u16string folded_name(std::string_view name)
{
    const std::string folded = fold(name);
    std::u16string units(folded.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(folded[2 * i]) << 8 |
                                         static_cast<unsigned char>(folded[2 * i + 1]));
    return units;
}

std::vector<std::string> store_notes()
{
    std::lock_guard<std::mutex> guard(service.mutex());
    return service.store().upgrade_notes();
}

std::string store_error()
{
    std::lock_guard<std::mutex> guard(service.mutex());
    return service.error();
}

bool store_is_read_only()
{
    std::lock_guard<std::mutex> guard(service.mutex());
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
    return serve([&]() -> LONG {
        OpenKey* parent = nullptr;
        std::vector<std::string_view> path;
        if (const LONG status = service.resolve_path(hKey, lpSubKey, parent, path); status != ERROR_SUCCESS)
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
    });
}

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    return serve([&]() -> LONG {
        OpenKey* parent = nullptr;
        std::vector<std::string_view> path;
        if (const LONG status = service.resolve_path(hKey, lpSubKey, parent, path); status != ERROR_SUCCESS)
            return status;
        KeyId key = 0;
        if (const LONG status = service.store().create_key(parent->key, path, key); status != ERROR_SUCCESS)
            return status;
        *phkResult = service.handles().add(key, KEY_ALL_ACCESS);
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY hKey)
{
    return serve([&] { return service.handles().close(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData)
{
    if ((lpData && !lpcbData) || lpReserved)
        return ERROR_INVALID_PARAMETER;
    return serve([&]() -> LONG {
        OpenKey* entry = nullptr;
        if (const LONG status = service.resolve(hKey, KEY_QUERY_VALUE, entry); status != ERROR_SUCCESS)
            return status;
        const std::string_view name = lpValueName ? lpValueName : "";
        LONG status = ERROR_FILE_NOT_FOUND;
        LONG fits = ERROR_SUCCESS;
        if (within_limit(name, max_value_name)) {
            status = service.store().query_value(entry->key, fold(name, service.folded()), [&](const ValueView& value) {
                const std::size_t size = value.data.size();
                if (lpType)
                    *lpType = value.type;
                if (lpData && *lpcbData < size) {
                    *lpcbData = static_cast<DWORD>(size);
                    fits = ERROR_MORE_DATA;
                    return;
                }
                if (lpData && size)
                    std::memcpy(lpData, value.data.data(), size);
                if (lpcbData)
                    *lpcbData = static_cast<DWORD>(size);
            });
            if (status == ERROR_SUCCESS)
                return fits;
        }
        if (status == ERROR_FILE_NOT_FOUND) {
            if (lpType)
                *lpType = REG_NONE;
            if (!lpData && lpcbData)
                *lpcbData = 0;
        }
        return status;
    });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return serve([&]() -> LONG {
        OpenKey* entry = nullptr;
        if (const LONG status = service.resolve(hKey, KEY_SET_VALUE, entry); status != ERROR_SUCCESS)
            return status;
        if (!lpData && cbData)
            return ERROR_NOACCESS;
        const std::string_view name = lpValueName ? lpValueName : "";
        if (!within_limit(name, max_value_name))
            return ERROR_INVALID_PARAMETER;

        // Text stored without its final NUL gets one, as the Windows registry
        // does; the caller's buffer is never read past its stated size.
        if (is_text_type(dwType) && cbData > 0 && lpData[cbData - 1] != 0) {
            if (cbData == std::numeric_limits<DWORD>::max())
                return ERROR_INVALID_PARAMETER;
            std::basic_string<unsigned char> terminated(lpData, cbData);
            terminated.push_back(0);
            return service.store().set_value(entry->key, name, dwType, terminated.data(), terminated.size());
        }
        return service.store().set_value(entry->key, name, dwType, lpData, cbData);
    });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    return serve([&]() -> LONG {
        OpenKey* entry = nullptr;
        std::vector<std::string_view> path;
        if (const LONG status = service.resolve_path(hKey, lpSubKey, entry, path); status != ERROR_SUCCESS)
            return status;
        return service.store().delete_key(entry->key, path);
    });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return serve([&]() -> LONG {
        OpenKey* entry = nullptr;
        if (const LONG status = service.resolve(hKey, KEY_SET_VALUE, entry); status != ERROR_SUCCESS)
            return status;
        const std::string_view name = lpValueName ? lpValueName : "";
        if (!within_limit(name, max_value_name))
            return ERROR_FILE_NOT_FOUND;
        return service.store().delete_value(entry->key, fold(name, service.folded()));
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    return serve([&]() -> LONG {
        OpenKey* entry = nullptr;
        const Entry* row = nullptr;
        if (const LONG status = service.listing_step(hKey, dwIndex, false, entry, row); status != ERROR_SUCCESS)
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
            lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(time);
            lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(time >> 32);
        }
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return serve([&]() -> LONG {
        // A large value's data is read after the listing step. Should another
        // process delete the value in between, the listing has changed: the
        // step is taken again.
        for (int attempt = 0;; ++attempt) {
            OpenKey* entry = nullptr;
            const Entry* row = nullptr;
            if (const LONG status = service.listing_step(hKey, dwIndex, true, entry, row); status != ERROR_SUCCESS)
                return status;
            auto type = static_cast<DWORD>(row->number);
            if (*lpcchValueName < row->name.size() + 1)
                return ERROR_MORE_DATA;  // nothing written, unlike a truncated name
            std::size_t size = row->size;
            LONG status = ERROR_SUCCESS;
            if (lpData && *lpcbData >= size && !row->has_data) {
                // Read now and kept nowhere; should another process have
                // just rewritten it, the type and data are its new ones.
                status = service.store().query_value(entry->key, row->fold, [&](const ValueView& value) {
                    type = value.type;
                    size = value.data.size();
                    if (size <= *lpcbData)
                        std::memcpy(lpData, value.data.data(), size);
                });
                if (status == ERROR_FILE_NOT_FOUND && attempt < 2)
                    continue;
                if (status != ERROR_SUCCESS)
                    return status;
            }
            if (lpData && *lpcbData < size) {
                *lpcbData = static_cast<DWORD>(size);
                if (lpType)
                    *lpType = type;
                return ERROR_MORE_DATA;
            }
            if (lpData && row->has_data && size)
                std::memcpy(lpData, row->data.data(), size);
            copy_name(row->name, lpValueName, lpcchValueName);
            if (lpType)
                *lpType = type;
            if (lpcbData)
                *lpcbData = static_cast<DWORD>(size);
            return ERROR_SUCCESS;
        }
    });
}
