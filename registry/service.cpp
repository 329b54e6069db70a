// The registry operations on our own store, with the statuses and
// outputs of the Windows registry. Each checks its arguments, finds the
// handle's key and rights, and leaves the rest to the store.
//
// Threads. Calls from any number of threads run at once: the handle table has
// a lock of its own, held for a lookup; the store (store.h) lets reads go on
// beside writes. Every call passes one gate (call_gate.h), which a few things
// pass alone: switching or reopening the store, fork(), and the closing of
// the store when the process exits. A call that finds the store locked by
// another process (or by another thread's batch) waits with nothing held and
// starts again, so that other threads go on meanwhile. Nothing C++ throws
// leaves the C functions: allocation failure is ERROR_OUTOFMEMORY.
//
// Exit. The service is never destroyed, so that a thread still inside a call
// while the process exits (main returned) finds everything it uses in place.
// At exit the store is closed (its log folded in) only when no call is
// inside it; otherwise the process ends with it open, as a killed process
// does, and every write that a call acknowledged is in the log.
//
// A process forked from one that used the store gives up the connections it
// inherited (SQLite's connections and locks belong to the process that made
// them) and opens its own at its first call; its handles keep their numbers
// and keys.

#include "base/names.h"
#include "base/sqlite.h"
#include "base/status.h"
#include "common/text_types.h"
#include "handle_table.h"
#include "posix/registry_store.h"
#include "store/call_gate.h"
#include "store/store.h"
#include "store/store_wait.h"
#include "store_location.h"
#include "watch/key_watches.h"
#include "watch/store_listener.h"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace keywright::registry {
namespace {

void heard_commit() noexcept;

// Room for a folded name, reused by each thread so that most calls allocate nothing.
std::string& folded_scratch()
{
    thread_local std::string folded;
    return folded;
}

// A file's device and inode, which stay its own whatever its name; none for
// a file that is not there.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

class Service {
public:
    Service();

    // An open handle's key and rights, as they were when it was looked up.
    struct Handle {
        KeyId key = 0;
        REGSAM access = 0;
        bool permanent = false;
    };

    // The handle's entry, when it is open and its access includes `needed`:
    // else ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED.
    LONG resolve(HKEY handle, REGSAM needed, Handle& entry)
    {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        const OpenKey* open = handles_.find(handle);
        if (open == nullptr)
            return ERROR_INVALID_HANDLE;
        if ((open->access & needed) != needed)
            return ERROR_ACCESS_DENIED;
        entry = Handle{open->key, open->access, open->permanent};
        return ERROR_SUCCESS;
    }

    // The entry of an open handle (any access) and the components of `subkey` below it.
    LONG resolve_path(HKEY handle, LPCSTR subkey, Handle& entry, std::vector<std::string_view>& path)
    {
        if (const LONG status = resolve(handle, 0, entry); status != ERROR_SUCCESS)
            return status;
        return split_key_path(subkey, path);
    }

    HKEY add_handle(KeyId key, REGSAM access)
    {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        return handles_.add(key, access);
    }

    bool close_handle(HKEY handle)
    {
        {
            std::lock_guard<std::mutex> lock(handles_mutex_);
            if (!handles_.close(handle))
                return false;
        }
        store_.forget_listing(reinterpret_cast<ListingId>(handle));
        return true;
    }

    Store& store() { return store_; }

    // The rest passes the gate alone, or reads what only that changes.

    bool needs_open() const
    {
        return !store_.is_open() || forked_.load(std::memory_order_acquire) || store_.changed_on_disk();
    }

    LONG open_if_needed()
    {
        if (forked_.exchange(false))
            store_.close();  // the connections inherited through fork() are given up
        if (!needs_open())
            return ERROR_SUCCESS;
        if (!path_chosen_) {
            path_ = absolute_store_path(default_store_path());
            path_chosen_ = true;
        }
        return open_store();
    }

    LONG use(const std::string& path, StoreOpening opening)
    {
        {
            std::lock_guard<std::mutex> lock(handles_mutex_);
            handles_.close_all();
        }
        forked_ = false;
        watches_.end_all(ERROR_INVALID_HANDLE);  // their keys are the old store's
        opening_ = opening;
        path_ = absolute_store_path(path);
        path_chosen_ = true;
        return open_store();
    }

    std::string path() const { return path_chosen_ ? path_ : absolute_store_path(default_store_path()); }
    const std::string& error() const { return error_; }

    // In the child of a fork, before it runs anything else.
    void note_fork()
    {
        forked_ = true;
        watches_.note_fork();
        listener_.note_fork();
    }

    KeyWatches& watches() { return watches_; }
    StoreListener& listener() { return listener_; }
    bool exiting() const { return exiting_.load(std::memory_order_acquire); }
    bool in_memory() const { return store_.path() == ":memory:"; }

    // Has commits to the store file heard, from before the state a watch
    // is armed on is read; an in-memory store is looked at by its writers.
    LONG listen() { return in_memory() ? ERROR_SUCCESS : listener_.listen(store_.path()); }

    // At exit: closes the store when no call is inside it.
    void close_at_exit()
    {
        exiting_.store(true, std::memory_order_release);
        if (call_gate().try_lock_alone_past_brief_passes()) {
            store_.close();
            call_gate().unlock_alone();
        }
    }

private:
    LONG open_store()
    {
        store_.close();  // whatever happens next, nothing of the store before stays open
        error_.clear();
        const bool reads_only = opening_ == StoreOpening::read_only;
        bool made = false;
        LONG status = reads_only ? ERROR_SUCCESS : prepare_store_file(path_, made, error_);
        // Made by this process, the file is its to initialise, also when
        // opening it again after finding it busy (which calls use() again):
        // the file is known by its identity, not by its name.
        if (made)
            made_file_ = file_identity(path_);
        if (status == ERROR_SUCCESS) {
            const bool may_initialise =
                opening_ == StoreOpening::make_as_needed || (made_file_ && made_file_ == file_identity(path_));
            status = store_.open(path_, reads_only, may_initialise);
            // Another process may have made the file a moment ago, and be
            // making its store in it: it is opened again until it is a store,
            // has stayed unchanged for a while, or ten seconds have passed.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (status == ERROR_REGISTRY_CORRUPT && !may_initialise && std::chrono::steady_clock::now() < deadline &&
                   store_may_be_in_the_making(path_))
                status = store_.open(path_, reads_only, may_initialise);
            if (status != ERROR_SUCCESS)
                error_ = store_.open_error();
            else {
                std::lock_guard<std::mutex> lock(handles_mutex_);
                handles_.set_roots(store_.roots());
            }
        }
        if (status != ERROR_SUCCESS && status != status_store_busy)
            error_ = path_ + ": " + error_;
        return status;
    }

    std::mutex handles_mutex_;
    HandleTable handles_;
    Store store_;
    std::string path_;
    StoreOpening opening_ = StoreOpening::make_as_needed;
    std::optional<std::pair<dev_t, ino_t>> made_file_;  // the store file this process made
    bool path_chosen_ = false;
    std::string error_;
    std::atomic<bool> forked_{false};
    std::atomic<bool> exiting_{false};
    KeyWatches watches_;
    StoreListener listener_{heard_commit};
};

// Never destroyed (see the top of this file).
Service& service = *std::make_unique<Service>().release();

// Closes the store at exit, after the static objects of the programs and
// libraries that use this one (they are destroyed first, having been made
// after it), when no call is inside it.
struct CloseAtExit {
    CloseAtExit() = default;
    CloseAtExit(const CloseAtExit&) = delete;
    CloseAtExit& operator=(const CloseAtExit&) = delete;
    ~CloseAtExit() { service.close_at_exit(); }
} close_at_exit;

// A fork waits until no call is inside the store, and the child starts with
// the gate open.
Service::Service()
{
    pthread_atfork(
        [] {
            call_gate().lock_alone();
            service.store().end_kept_reading();  // a child inherits no read transaction
            service.listener().before_fork();
        },
        [] {
            service.listener().after_fork_in_parent();
            call_gate().unlock_alone();
        },
        [] {
            service.note_fork();
            call_gate().reset_in_child();
        });
}

// Reads a watched key's state for the watches.
const auto read_watch_state = [](KeyId key, bool subtree, DWORD filter, WatchState& state) {
    return service.store().watch_state(key, subtree, filter, state);
};

// Compares every armed watch with the store as it is now: all of them in one
// read transaction, begun at the first read.
void check_watches()
{
    std::optional<Store::WatchReading> reading;
    service.watches().check([&reading](KeyId key, bool subtree, DWORD filter, WatchState& state) {
        if (!reading)
            reading.emplace(service.store());
        return read_watch_state(key, subtree, filter, state);
    });
}

// On the listener's thread, once a commit to the store file was heard.
void heard_commit() noexcept
{
    try {
        GatePass pass;
        if (service.exiting())
            return;
        if (service.needs_open())
            service.watches().check([](KeyId, bool, DWORD, WatchState&) { return ERROR_REGISTRY_IO_FAILED; });
        else
            check_watches();
    } catch (...) {
        // Nothing to tell anyone; the next commit is heard as usual.
    }
}

// After a write call, under the gate, whatever it answered: an in-memory
// store's watches are looked at before the write returns (or at the end of
// the batch that holds it); a file store's listener is poked, as it does not
// wait for this process's writers.
LONG after_write(LONG status)
{
    if (!service.watches().any_armed())
        return status;
    if (!service.in_memory())
        service.listener().poke();
    else if (status == ERROR_SUCCESS && !service.store().in_batch())
        check_watches();
    return status;
}

// Runs `attempt` again, after a wait with nothing held, while another
// process (or another thread's batch) has the store locked, and turns
// whatever C++ throws into a status.
template <class Attempt>
LONG waiting_while_busy(Attempt&& attempt) noexcept
{
    try {
        StoreWait wait;
        for (;;) {
            const LONG status = attempt();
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

// Runs `call` having passed the gate, having opened the store first when it
// needs one and none is open.
template <class Call>
LONG serve(Call&& call, bool needs_store = true) noexcept
{
    return waiting_while_busy([&]() -> LONG {
        for (;;) {
            GatePass pass;
            if (!needs_store || !service.needs_open())
                return call();
            pass.release();
            GateAlone alone;
            if (const LONG status = service.open_if_needed(); status != ERROR_SUCCESS)
                return status;
        }
    });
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

// Copies as much of a name as fits before a NUL into a buffer too small for
// all of it, as the Windows registry does for a value listing, cut between
// characters; `*capacity` is left as it is.
void copy_truncated_name(std::string_view name, char* buffer, DWORD capacity)
{
    if (capacity == 0)
        return;
    std::size_t length = std::min<std::size_t>(name.size(), capacity - 1);
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;  // not inside a UTF-8 sequence
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
}

// A value name that no registry call can carry at all: its UTF-16 form and
// terminator would not fit a counted string's 16-bit length in bytes.
bool beyond_any_name(std::string_view name)
{
    return !within_limit(name, 32766);
}

// HKEY_DYN_DATA, where older Windows versions showed data made up on the
// fly, holds nothing here: it opens as itself, whatever is asked of it or
// below it is missing, and nothing can be made or changed in it.
bool is_dynamic_data(HKEY key)
{
    return key == HKEY_DYN_DATA;
}

FILETIME filetime(std::int64_t time)
{
    const auto steps = static_cast<std::uint64_t>(time);
    return FILETIME{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}

}  // namespace

LONG use_store(const std::string& path)
{
    return use_store(path, StoreOpening::make_as_needed);
}

LONG use_store(const std::string& path, StoreOpening opening)
{
    return waiting_while_busy([&] {
        GateAlone alone;
        return service.use(path, opening);
    });
}

std::string store_path()
{
    GatePass pass;
    return service.path();
}

LONG begin_batch()
{
    return serve([] { return service.store().begin_batch(); });
}

LONG end_batch(bool commit)
{
    return serve([commit] { return after_write(service.store().end_batch(commit)); });
}

LONG watch_key(HKEY key, bool subtree, DWORD filter, int& descriptor)
{
    return serve([&]() -> LONG {
        Service::Handle entry;
        if (const LONG status = service.resolve(key, KEY_NOTIFY, entry); status != ERROR_SUCCESS)
            return status;
        if (const LONG status = service.listen(); status != ERROR_SUCCESS)
            return status;
        return service.watches().add(entry.key, subtree, filter, read_watch_state, descriptor);
    });
}

LONG rearm_key_watch(int descriptor)
{
    return serve([&] { return service.watches().rearm(descriptor, read_watch_state); });
}

LONG end_key_watch(int descriptor)
{
    return serve([&] { return service.watches().end(descriptor) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }, false);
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

std::size_t largest_value_size()
{
    return sqlite::length_limit();
}

std::vector<std::string> store_notes()
{
    GatePass pass;
    return service.store().upgrade_notes();
}

std::string store_error()
{
    GatePass pass;
    return service.error();
}

bool store_is_read_only()
{
    GatePass pass;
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
    if (is_dynamic_data(hKey)) {
        if (lpSubKey && *lpSubKey)
            return ERROR_FILE_NOT_FOUND;
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return serve([&]() -> LONG {
        Service::Handle parent;
        std::vector<std::string_view> path;
        if (const LONG status = service.resolve_path(hKey, lpSubKey, parent, path); status != ERROR_SUCCESS)
            return status;
        if (path.empty() && parent.permanent) {
            *phkResult = hKey;  // a root opened as itself is the root's own value
            return ERROR_SUCCESS;
        }
        KeyId key = 0;
        if (const LONG status = service.store().find_key(parent.key, path, key); status != ERROR_SUCCESS)
            return status;
        *phkResult = service.add_handle(key, granted_access(samDesired));
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult)
{
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (is_dynamic_data(hKey))
        return ERROR_ACCESS_DENIED;
    return serve([&]() -> LONG {
        Service::Handle parent;
        std::vector<std::string_view> path;
        if (const LONG status = service.resolve_path(hKey, lpSubKey, parent, path); status != ERROR_SUCCESS)
            return status;
        KeyId key = 0;
        if (const LONG status = after_write(service.store().create_key(parent.key, path, key)); status != ERROR_SUCCESS)
            return status;
        *phkResult = service.add_handle(key, KEY_ALL_ACCESS);
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY hKey)
{
    if (is_dynamic_data(hKey))
        return ERROR_SUCCESS;
    return serve([&] { return service.close_handle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }, false);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData)
{
    if ((lpData && !lpcbData) || lpReserved)
        return ERROR_INVALID_PARAMETER;
    const std::string_view name = lpValueName ? lpValueName : "";
    if (beyond_any_name(name))
        return ERROR_INVALID_PARAMETER;
    return serve([&]() -> LONG {
        Service::Handle entry;
        LONG status = is_dynamic_data(hKey) ? ERROR_SUCCESS : service.resolve(hKey, KEY_QUERY_VALUE, entry);
        if (status != ERROR_SUCCESS)
            return status;
        status = ERROR_FILE_NOT_FOUND;
        LONG fits = ERROR_SUCCESS;
        if (!is_dynamic_data(hKey) && within_limit(name, max_value_name)) {
            status =
                service.store().query_value(entry.key, fold(name, folded_scratch()), [&](const StoredValue& value) {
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
    if (is_dynamic_data(hKey))
        return ERROR_ACCESS_DENIED;
    return serve([&]() -> LONG {
        Service::Handle entry;
        if (const LONG status = service.resolve(hKey, KEY_SET_VALUE, entry); status != ERROR_SUCCESS)
            return status;
        if (!lpData && cbData)
            return ERROR_NOACCESS;
        const std::string_view name = lpValueName ? lpValueName : "";
        if (!within_limit(name, max_value_name))
            return ERROR_INVALID_PARAMETER;

        // Text stored without its final NUL gets one, as the Windows registry
        // does; the caller's buffer is never read past its stated size.
        if (keywright::is_text_type(dwType) && cbData > 0 && lpData[cbData - 1] != 0) {
            if (cbData == std::numeric_limits<DWORD>::max())
                return ERROR_INVALID_PARAMETER;
            std::basic_string<unsigned char> terminated(lpData, cbData);
            terminated.push_back(0);
            return after_write(
                service.store().set_value(entry.key, name, dwType, terminated.data(), terminated.size()));
        }
        return after_write(service.store().set_value(entry.key, name, dwType, lpData, cbData));
    });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (is_dynamic_data(hKey))
        return *lpSubKey ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return serve([&]() -> LONG {
        Service::Handle entry;
        std::vector<std::string_view> path;
        if (const LONG status = service.resolve_path(hKey, lpSubKey, entry, path); status != ERROR_SUCCESS)
            return status;
        return after_write(service.store().delete_key(entry.key, path));
    });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    const std::string_view name = lpValueName ? lpValueName : "";
    if (beyond_any_name(name))
        return ERROR_INVALID_PARAMETER;
    if (is_dynamic_data(hKey))
        return ERROR_FILE_NOT_FOUND;
    return serve([&]() -> LONG {
        Service::Handle entry;
        if (const LONG status = service.resolve(hKey, KEY_SET_VALUE, entry); status != ERROR_SUCCESS)
            return status;
        if (!within_limit(name, max_value_name))
            return ERROR_FILE_NOT_FOUND;
        return after_write(service.store().delete_value(entry.key, fold(name, folded_scratch())));
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    if (is_dynamic_data(hKey))
        return ERROR_NO_MORE_ITEMS;
    return serve([&]() -> LONG {
        Service::Handle entry;
        if (const LONG status = service.resolve(hKey, KEY_ENUMERATE_SUB_KEYS, entry); status != ERROR_SUCCESS)
            return status;
        LONG copied = ERROR_SUCCESS;
        const LONG status =
            service.store().list(reinterpret_cast<ListingId>(hKey), entry.key, false, dwIndex, [&](const Entry& row) {
                // Keys carry no class text, but a class buffer needs room for its NUL.
                if (lpClass && *lpcchClass == 0) {
                    copied = ERROR_MORE_DATA;
                    return;
                }
                if ((copied = copy_name(row.name, lpName, lpcchName)) != ERROR_SUCCESS)
                    return;
                if (lpClass)
                    lpClass[0] = '\0';
                if (lpcchClass)
                    *lpcchClass = 0;
                if (lpftLastWriteTime)
                    *lpftLastWriteTime = filetime(row.last_write);
            });
        return status != ERROR_SUCCESS ? status : copied;
    });
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD /*lpReserved*/, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    if (lpClass && !lpcchClass)
        return ERROR_INVALID_PARAMETER;
    return serve([&]() -> LONG {
        // Any handle may be asked, whatever its access: the Windows registry
        // asks for no right here.
        KeyInfo info;
        if (!is_dynamic_data(hKey)) {
            Service::Handle entry;
            if (const LONG status = service.resolve(hKey, 0, entry); status != ERROR_SUCCESS)
                return status;
            if (const LONG status = service.store().key_info(entry.key, info, lpftLastWriteTime != nullptr);
                status != ERROR_SUCCESS)
                return status;
        }
        // Keys carry no class text; a class buffer with room gets an empty one.
        if (lpClass && *lpcchClass > 0)
            lpClass[0] = '\0';
        const std::pair<LPDWORD, std::size_t> counts[] = {
            {lpcchClass, 0},
            {lpcSubKeys, info.subkeys},
            {lpcbMaxSubKeyLen, info.longest_subkey_name},
            {lpcbMaxClassLen, 0},
            {lpcValues, info.values},
            {lpcbMaxValueNameLen, info.longest_value_name},
            {lpcbMaxValueLen, info.longest_data},
            {lpcbSecurityDescriptor, 0},
        };
        for (const auto& [out, count] : counts) {
            if (out)
                *out = static_cast<DWORD>(count);
        }
        if (lpftLastWriteTime)
            *lpftLastWriteTime = filetime(info.last_write);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    if (is_dynamic_data(hKey))
        return ERROR_NO_MORE_ITEMS;
    return serve([&]() -> LONG {
        Service::Handle entry;
        if (const LONG status = service.resolve(hKey, KEY_QUERY_VALUE, entry); status != ERROR_SUCCESS)
            return status;
        // A large value's data is not in the listing: it is read after the
        // step. Should the value be deleted in between, the listing has
        // changed: the step is taken again.
        //
        // A name too long for its buffer is still written, cut short, with
        // the type, the data and its size, as the Windows registry does; data
        // too large for its buffer writes neither name nor data.
        for (int attempt = 0;; ++attempt) {
            DWORD type = 0;
            std::size_t size = 0;
            bool read_after = false;
            std::string name, folded;  // of the value listed, when its data is read after the step
            const auto write_name = [&](std::string_view listed) {
                if (copy_name(listed, lpValueName, lpcchValueName) != ERROR_SUCCESS) {
                    copy_truncated_name(listed, lpValueName, *lpcchValueName);
                    return ERROR_MORE_DATA;
                }
                return ERROR_SUCCESS;
            };
            LONG named = ERROR_SUCCESS;
            const LONG status = service.store().list(reinterpret_cast<ListingId>(hKey), entry.key, true, dwIndex,
                                                     [&](const Entry& row) {
                                                         type = row.type;
                                                         size = row.size;
                                                         if (lpData && *lpcbData < size)
                                                             return;
                                                         if (lpData && !row.has_data) {
                                                             read_after = true;
                                                             name = row.name;
                                                             folded = fold(row.name);
                                                             return;
                                                         }
                                                         if (lpData && size)
                                                             std::memcpy(lpData, row.data.data(), size);
                                                         named = write_name(row.name);
                                                     });
            if (status != ERROR_SUCCESS)
                return status;
            if (read_after) {
                // Read now and kept nowhere; should another process have
                // just rewritten it, the type and data are its new ones.
                const LONG read = service.store().query_value(entry.key, folded, [&](const StoredValue& value) {
                    type = value.type;
                    size = value.data.size();
                    if (size <= *lpcbData)
                        std::memcpy(lpData, value.data.data(), size);
                });
                if (read == ERROR_FILE_NOT_FOUND && attempt < 2)
                    continue;
                if (read != ERROR_SUCCESS)
                    return read;
                if (size <= *lpcbData)
                    named = write_name(name);
            }
            if (lpType)
                *lpType = type;
            const bool data_fits = !lpData || *lpcbData >= size;
            if (lpcbData)
                *lpcbData = static_cast<DWORD>(size);
            return data_fits ? named : ERROR_MORE_DATA;
        }
    });
}

LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL fAsynchronous)
{
    if (fAsynchronous && hEvent == nullptr)
        return ERROR_INVALID_HANDLE;
    if (fAsynchronous) {
        const LONG status = serve([&] {
            Service::Handle entry;
            return service.resolve(hKey, KEY_NOTIFY, entry);
        });
        return status == ERROR_SUCCESS ? ERROR_NOT_SUPPORTED : status;
    }
    int descriptor = -1;
    if (const LONG status = watch_key(hKey, bWatchSubtree != 0, dwNotifyFilter, descriptor); status != ERROR_SUCCESS)
        return status;
    // Waits with nothing of the service held: a fork, or the store's
    // closing at exit, goes on meanwhile.
    pollfd ready{descriptor, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {}
    const LONG status = rearm_key_watch(descriptor);
    end_key_watch(descriptor);
    return status == ERROR_KEY_DELETED ? ERROR_SUCCESS : status;
}
