// The registry operations on our own store, with the statuses and
// outputs of the Windows registry. Each checks its arguments, finds the
// handle's key and rights, and leaves the rest to the store.
//
// Two stores. HKEY_CURRENT_USER and HKEY_USERS are in the user's store.
// HKEY_LOCAL_MACHINE, with HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG that
// name keys below it, is in the machine store once an administrator has made
// one, and in the user's store while there is none (or the user's store is
// in memory). Every handle knows its store; each call goes to its handle's.
// Whoever may not write the machine store's file opens it for reading only,
// and its keys are refused to them with any right that writes, as Windows
// refuses HKEY_LOCAL_MACHINE to a standard user. What is said below of "the
// store" holds for each of the two.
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
#include "served_store.h"
#include "store/call_gate.h"
#include "store/store.h"
#include "store/store_wait.h"
#include "store_location.h"

#include <poll.h>
#include <pthread.h>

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
#include <thread>
#include <utility>

namespace keywright::registry {
namespace {

void heard_commit(StoreSide side) noexcept;

// Room for a folded name, reused by each thread so that most calls allocate nothing.
std::string& folded_scratch()
{
    thread_local std::string folded;
    return folded;
}

// What a call answers, inside the service, when it found the machine store
// changed on disk since this process read it without locks: serve() opens it
// again and runs the call anew.
constexpr LONG status_machine_store_changed = -2;

// How long a machine store that failed to open is left before the next try:
// one deleted to be made again is taken up as soon as a deleted user store is.
constexpr auto machine_retry_pause = std::chrono::milliseconds(100);

// How long exit waits, at most, for batches being ended: their commits take
// milliseconds, unless another process holds a store.
constexpr auto batch_ending_wait = std::chrono::seconds(1);

// Rights that change a key or what is below it: a key of a store this process
// may only read is not opened with any of them.
constexpr REGSAM write_rights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

class Service {
public:
    Service();

    // An open handle's key, rights and store, as they were when it was looked up.
    struct Handle {
        KeyId key = 0;
        REGSAM access = 0;
        bool permanent = false;
        StoreSide side = StoreSide::user;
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
        entry = Handle{open->key, open->access, open->permanent, open->side};
        if (entry.side != StoreSide::machine)
            return ERROR_SUCCESS;
        return machine_status_ != ERROR_SUCCESS ? machine_status_ : machine_freshness();
    }

    // A machine store that this process reads without locks (nobody writes
    // it) is looked at by the calls on its keys alone, not by every call (a
    // look costs two stat() calls): status_machine_store_changed when it
    // must be opened again, to be read through its WAL or afresh.
    LONG machine_freshness()
    {
        if (!machine_.store().changed_on_disk())
            return ERROR_SUCCESS;
        machine_stale_.store(true, std::memory_order_release);
        return status_machine_store_changed;
    }

    // The entry of an open handle (any access) and the components of `subkey` below it.
    LONG resolve_path(HKEY handle, LPCSTR subkey, Handle& entry, std::vector<std::string_view>& path)
    {
        if (const LONG status = resolve(handle, 0, entry); status != ERROR_SUCCESS)
            return status;
        return split_key_path(subkey, path);
    }

    HKEY add_handle(KeyId key, REGSAM access, StoreSide side)
    {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        return handles_.add(key, access, side);
    }

    bool close_handle(HKEY handle)
    {
        StoreSide side = StoreSide::user;
        bool permanent = false;
        {
            std::lock_guard<std::mutex> lock(handles_mutex_);
            const OpenKey* open = handles_.find(handle);
            if (open == nullptr)
                return false;
            side = open->side;
            permanent = open->permanent;
            handles_.close(handle);
        }
        store(side).forget_listing(reinterpret_cast<ListingId>(handle));
        // A root stays open. A wait whose watch is not armed has been
        // signalled, and returns without this.
        if (!permanent && served(side).watches().any_armed())
            served(side).watches().handle_closed(handle);
        return true;
    }

    bool is_open(HKEY handle)
    {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        return handles_.find(handle) != nullptr;
    }

    ServedStore& served(StoreSide side) { return side == StoreSide::machine ? machine_ : user_; }
    Store& store(StoreSide side) { return served(side).store(); }
    Store& store(const Handle& entry) { return store(entry.side); }

    // Keys of a store that this process may only read, opened with a right
    // that writes, are refused: the machine store's, to whoever may not
    // write its file. (The user's store opened for reading only opens its
    // keys as asked, and refuses the writes themselves.)
    bool refuses_writes(const Handle& entry, REGSAM access) const
    {
        return entry.side == StoreSide::machine && machine_.store().read_only() && (access & write_rights) != 0;
    }

    // Whether HKEY_LOCAL_MACHINE is served from the machine store.
    bool machine_in_use() const { return machine_in_use_; }

    // The rest passes the gate alone, or reads what only that changes.

    bool needs_open() const { return forked_.load(std::memory_order_acquire) || user_.needs_open() || machine_due(); }

    // Whether the machine store in use is to be opened (again): it is not
    // open, or was found changed on disk, or failed to open a while ago.
    bool machine_due() const
    {
        if (!machine_in_use_)
            return false;
        if (machine_status_ != ERROR_SUCCESS)
            return std::chrono::steady_clock::now() >= machine_retry_at_;
        return !machine_.store().is_open() || machine_stale_.load(std::memory_order_acquire);
    }

    LONG open_if_needed()
    {
        if (forked_.exchange(false)) {
            // The connections inherited through fork() are given up.
            user_.store().close();
            machine_.store().close();
        }
        if (!needs_open())
            return ERROR_SUCCESS;
        return open_stores(false);
    }

    LONG use(const std::string& path, StoreOpening opening)
    {
        forget_stores();
        opening_ = opening;
        path_ = absolute_store_path(path);  // the same file after a chdir()
        path_chosen_ = true;
        return open_stores(true);
    }

    // Opens nothing: the stores are opened again at the next call (or use()).
    void use_machine(const std::string& path)
    {
        forget_stores();
        user_.store().close();
        machine_.store().close();
        machine_in_use_ = false;
        machine_status_ = ERROR_SUCCESS;
        machine_path_ = absolute_store_path(path);
        machine_path_chosen_ = true;
    }

    std::string path() const { return path_chosen_ ? path_ : absolute_store_path(default_store_path()); }
    std::string machine_path() const
    {
        return machine_path_chosen_ ? machine_path_ : absolute_store_path(default_machine_store_path());
    }
    const std::string& error() const { return error_; }

    // In the child of a fork, before it runs anything else.
    void note_fork()
    {
        forked_ = true;
        user_.note_fork();
        machine_.note_fork();
    }

    bool exiting() const { return exiting_.load(std::memory_order_acquire); }

    // A batch being ended, for its scope: exit waits for it, so that a
    // process that returns from main while another thread ends a batch over
    // both stores does not keep the part committed first alone. One that
    // begins to end after exit began (`too_late`) commits nothing. (The
    // count goes up before exiting_ is read, and exit sets exiting_ before
    // it reads the count: one of the two sees the other.)
    class EndingBatch {
    public:
        explicit EndingBatch(Service& service) : service_(service)
        {
            ++service_.batches_ending_;
            too_late_ = service_.exiting_.load();
        }
        ~EndingBatch() { --service_.batches_ending_; }
        EndingBatch(const EndingBatch&) = delete;
        EndingBatch& operator=(const EndingBatch&) = delete;
        bool too_late() const { return too_late_; }

    private:
        Service& service_;
        bool too_late_ = false;
    };

    // At exit: waits a moment for batches that are being ended, then closes
    // the stores when no call is inside them.
    void close_at_exit()
    {
        exiting_.store(true);
        const auto give_up = std::chrono::steady_clock::now() + batch_ending_wait;
        while (batches_ending_.load() > 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (call_gate().try_lock_alone_past_brief_passes()) {
            user_.store().close();
            machine_.store().close();
            call_gate().unlock_alone();
        }
    }

private:
    // Closes every handle and ends every watch: their keys are the stores' before.
    void forget_stores()
    {
        {
            std::lock_guard<std::mutex> lock(handles_mutex_);
            handles_.close_all();
        }
        forked_ = false;
        user_.watches().end_all(ERROR_INVALID_HANDLE);
        machine_.watches().end_all(ERROR_INVALID_HANDLE);
    }

    // Opens the user's store, then the machine store where there is one (or
    // on `again`, both anew), and points the roots at their keys. The machine
    // store is used once its file exists, unless the user's store is in
    // memory: that one holds every root. Once used, it stays so until the
    // stores are chosen again.
    LONG open_stores(bool again)
    {
        error_.clear();
        // Chosen once: a relative path names the same file after a chdir().
        path_ = path();
        path_chosen_ = true;
        machine_path_ = machine_path();
        machine_path_chosen_ = true;
        if (again) {
            machine_in_use_ = false;
            machine_status_ = ERROR_SUCCESS;
            machine_.store().close();
        }
        if (again || user_.needs_open()) {
            user_.choose(path_, opening_, true);
            if (const LONG status = user_.open(); status != ERROR_SUCCESS) {
                error_ = user_.error();
                return status;
            }
        }
        if (!machine_in_use_)
            machine_in_use_ = !user_.in_memory() && machine_store_exists(machine_path_);
        if (machine_in_use_ && (again || machine_due())) {
            // Never made here: an administrator makes it (make_machine_store).
            machine_.choose(machine_path_,
                            opening_ == StoreOpening::read_only ? opening_ : StoreOpening::existing_or_new, false);
            // A file that anyone may have put there is not served.
            if (std::string untrusted = untrusted_machine_store(machine_path_); untrusted.empty()) {
                machine_status_ = machine_.open();
                machine_error_ = "(machine) " + machine_.error();
            } else {
                machine_.store().close();
                machine_status_ = ERROR_ACCESS_DENIED;
                machine_error_ = "(machine) " + untrusted;
            }
            machine_stale_.store(false, std::memory_order_release);
            // A machine store that cannot be opened (gone, unreadable,
            // damaged) fails the calls on its keys alone, with its status;
            // the user's own keys stay in reach. It is tried again a while
            // later, so that a store put right is used without a restart.
            if (machine_status_ != ERROR_SUCCESS) {
                machine_retry_at_ = std::chrono::steady_clock::now() + machine_retry_pause;
            }
        }
        if (machine_in_use_ && machine_status_ != ERROR_SUCCESS)
            error_ = machine_error_;
        std::array<RootKey, 5> roots{};
        for (std::size_t i = 0; i < roots.size(); ++i)
            roots[i] = RootKey{user_.store().roots()[i], StoreSide::user};
        if (machine_in_use_) {
            // HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_CONFIG
            for (const std::size_t i : {0, 2, 4})
                roots[i] = RootKey{machine_.store().roots()[i], StoreSide::machine};
        }
        std::lock_guard<std::mutex> lock(handles_mutex_);
        handles_.set_roots(roots);
        return ERROR_SUCCESS;
    }

    std::mutex handles_mutex_;
    HandleTable handles_;
    ServedStore user_{[] { heard_commit(StoreSide::user); }};
    ServedStore machine_{[] { heard_commit(StoreSide::machine); }};
    std::string path_;
    bool path_chosen_ = false;
    std::string machine_path_;
    bool machine_path_chosen_ = false;
    bool machine_in_use_ = false;
    LONG machine_status_ = ERROR_SUCCESS;  // how the machine store's last opening ended
    std::string machine_error_;            // and why, when it failed
    std::chrono::steady_clock::time_point machine_retry_at_;
    StoreOpening opening_ = StoreOpening::make_as_needed;
    std::string error_;
    std::atomic<bool> forked_{false};
    std::atomic<int> batches_ending_{0};
    std::atomic<bool> exiting_{false};
    std::atomic<bool> machine_stale_{false};  // found changed on disk: to be opened again
};

// Never destroyed (see the top of this file).
Service& service = *std::make_unique<Service>().release();

// Closes the stores at exit, after the static objects of the programs and
// libraries that use this one (they are destroyed first, having been made
// after it), when no call is inside them.
struct CloseAtExit {
    CloseAtExit() = default;
    CloseAtExit(const CloseAtExit&) = delete;
    CloseAtExit& operator=(const CloseAtExit&) = delete;
    ~CloseAtExit() { service.close_at_exit(); }
} close_at_exit;

constexpr StoreSide both_sides[] = {StoreSide::user, StoreSide::machine};

// A fork waits until no call is inside the stores, and the child starts with
// the gate open.
Service::Service()
{
    pthread_atfork(
        [] {
            call_gate().lock_alone();
            for (const StoreSide side : both_sides) {
                service.served(side).store().end_kept_reading();  // a child inherits no read transaction
                service.served(side).listener().before_fork();
            }
        },
        [] {
            for (const StoreSide side : both_sides)
                service.served(side).listener().after_fork_in_parent();
            call_gate().unlock_alone();
        },
        [] {
            service.note_fork();
            call_gate().reset_in_child();
        });
}

// Reads a watched key's state, in the store on `side`, for its watches.
LONG read_watch_state(StoreSide side, KeyId key, bool subtree, DWORD filter, WatchState& state)
{
    return service.store(side).watch_state(key, subtree, filter, state);
}

// Compares every armed watch on the store on `side` with that store as it is
// now: all of them in one read transaction, begun at the first read.
void check_watches(StoreSide side)
{
    std::optional<Store::WatchReading> reading;
    service.served(side).watches().check([&reading, side](KeyId key, bool subtree, DWORD filter, WatchState& state) {
        if (!reading)
            reading.emplace(service.store(side));
        return read_watch_state(side, key, subtree, filter, state);
    });
}

// On a listener's thread, once a commit to its store file was heard.
void heard_commit(StoreSide side) noexcept
{
    try {
        GatePass pass;
        if (service.exiting())
            return;
        // The commit may be to a file made at the store's path in place of
        // the one this process has open: it is looked for now.
        service.store(side).look_at_path_next();
        if (service.needs_open() || (side == StoreSide::machine && service.machine_freshness() != ERROR_SUCCESS))
            service.served(side).watches().check(
                [](KeyId, bool, DWORD, WatchState&) { return ERROR_REGISTRY_IO_FAILED; });
        else
            check_watches(side);
    } catch (...) {
        // Nothing to tell anyone; the next commit is heard as usual.
    }
}

// After a write call to the store on `side`, under the gate, whatever it
// answered: an in-memory store's watches are looked at before the write
// returns (or at the end of the batch that holds it); a file store's
// listener is poked, as it does not wait for this process's writers.
LONG after_write(StoreSide side, LONG status)
{
    ServedStore& served = service.served(side);
    if (!served.watches().any_armed())
        return status;
    if (!served.in_memory())
        served.listener().poke();
    else if (status == ERROR_SUCCESS && !served.store().in_batch())
        check_watches(side);
    return status;
}

// How long a reader waits, at most, for a WAL index that a writer is
// changing (status_store_settling): 1000 tries 100 microseconds apart.
constexpr int settling_tries = 1000;
constexpr auto settling_pause = std::chrono::microseconds(100);

// Runs `attempt` again, after a wait with nothing held, while another
// process (or another thread's batch) has the store locked, or a writer
// is settling its index, and turns whatever C++ throws into a status.
template <class Attempt>
LONG waiting_while_busy(Attempt&& attempt) noexcept
{
    try {
        StoreWait wait;
        for (int settling = 0;;) {
            const LONG status = attempt();
            if (status == status_store_settling) {
                if (++settling > settling_tries)
                    return ERROR_ACCESS_DENIED;
                std::this_thread::sleep_for(settling_pause);
                continue;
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

// Runs `call` having passed the gate, having opened the store first when it
// needs one and none is open.
template <class Call>
LONG serve(Call&& call, bool needs_store = true) noexcept
{
    return waiting_while_busy([&]() -> LONG {
        for (;;) {
            GatePass pass;
            if (!needs_store || !service.needs_open()) {
                const LONG status = call();
                if (status != status_machine_store_changed)
                    return status;
            }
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

LONG use_machine_store(const std::string& path)
{
    return waiting_while_busy([&] {
        GateAlone alone;
        service.use_machine(path);
        return ERROR_SUCCESS;
    });
}

std::string machine_store_path()
{
    GatePass pass;
    return service.machine_path();
}

bool machine_store_in_use()
{
    return serve([] { return service.machine_in_use() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; }) == ERROR_SUCCESS;
}

bool machine_store_is_read_only()
{
    // The stores are opened first, as for any call: asked before any other
    // call, the answer is the store's, not that of one not yet opened.
    return serve([] {
               return service.machine_in_use() && service.store(StoreSide::machine).read_only() ? ERROR_SUCCESS
                                                                                                : ERROR_FILE_NOT_FOUND;
           }) == ERROR_SUCCESS;
}

// A batch holds the writes to each store that this process may write: one
// transaction on the user's store and one on the machine store.
LONG begin_batch()
{
    return serve([] {
        if (const LONG status = service.store(StoreSide::user).begin_batch(); status != ERROR_SUCCESS)
            return status;
        Store& machine = service.store(StoreSide::machine);
        if (!service.machine_in_use() || machine.read_only())
            return ERROR_SUCCESS;
        const LONG status = machine.begin_batch();
        if (status != ERROR_SUCCESS)
            service.store(StoreSide::user).end_batch(false);
        return status;
    });
}

LONG end_batch(bool commit)
{
    return serve([commit] {
        // The machine store's part first: should it fail, the user's is
        // rolled back and the failure reported. (Each part is applied
        // whole or not at all; a failure between the two commits, or the
        // process killed there, would leave the first applied alone.) A
        // batch over both stores that begins to end while the process
        // exits is rolled back: exit would not wait for its second part.
        const Service::EndingBatch ending(service);
        Store& machine = service.store(StoreSide::machine);
        if (commit && ending.too_late() && machine.in_batch()) {
            machine.end_batch(false);
            service.store(StoreSide::user).end_batch(false);
            return ERROR_REGISTRY_IO_FAILED;
        }
        LONG status = machine.end_batch(commit);
        if (status == ERROR_INVALID_PARAMETER)  // none there: the machine store is not written
            status = ERROR_SUCCESS;
        else
            status = after_write(StoreSide::machine, status);
        const bool user_commits = commit && status == ERROR_SUCCESS;
        const LONG user = after_write(StoreSide::user, service.store(StoreSide::user).end_batch(user_commits));
        return status != ERROR_SUCCESS ? status : user;
    });
}

// Arms a watch on the key of `key`; with `waits`, for a synchronous wait,
// which the closing of `key` ends.
LONG arm_watch(HKEY key, bool subtree, DWORD filter, bool waits, int& descriptor)
{
    return serve([&]() -> LONG {
        Service::Handle entry;
        if (const LONG status = service.resolve(key, KEY_NOTIFY, entry); status != ERROR_SUCCESS)
            return status;
        ServedStore& served = service.served(entry.side);
        if (const LONG status = served.listen(); status != ERROR_SUCCESS)
            return status;
        const StoreSide side = entry.side;
        const LONG status = served.watches().add(
            entry.key, subtree, filter, waits ? key : nullptr,
            [side](KeyId watched, bool whole, DWORD which, WatchState& state) {
                return read_watch_state(side, watched, whole, which, state);
            },
            descriptor);
        // A close since the handle was looked up found no watch to end: the
        // watch ends now, as it would have then.
        if (status == ERROR_SUCCESS && waits && !service.is_open(key))
            served.watches().handle_closed(key);
        return status;
    });
}

LONG watch_key(HKEY key, bool subtree, DWORD filter, int& descriptor)
{
    return arm_watch(key, subtree, filter, false, descriptor);
}

// A watch is the user store's or the machine store's: a descriptor that is
// not one of the first's is looked for among the second's.
LONG rearm_key_watch(int descriptor)
{
    return serve([&] {
        LONG status = ERROR_INVALID_HANDLE;
        for (const StoreSide side : both_sides) {
            // Armed again on the machine store as it is now, not as this process last read it.
            if (side == StoreSide::machine && service.machine_in_use())
                if (const LONG fresh = service.machine_freshness(); fresh != ERROR_SUCCESS)
                    return fresh;
            status = service.served(side).watches().rearm(
                descriptor, [side](KeyId key, bool subtree, DWORD filter, WatchState& state) {
                    return read_watch_state(side, key, subtree, filter, state);
                });
            if (status != ERROR_INVALID_HANDLE)
                return status;
        }
        return status;
    });
}

LONG end_key_watch(int descriptor)
{
    return serve(
        [&] {
            for (const StoreSide side : both_sides) {
                if (service.served(side).watches().end(descriptor))
                    return ERROR_SUCCESS;
            }
            return ERROR_INVALID_HANDLE;
        },
        false);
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
    std::vector<std::string> notes = service.store(StoreSide::user).upgrade_notes();
    if (service.machine_in_use()) {
        for (const std::string& note : service.store(StoreSide::machine).upgrade_notes())
            notes.push_back("(machine store) " + note);
    }
    return notes;
}

std::string store_error()
{
    GatePass pass;
    return service.error();
}

bool store_is_read_only()
{
    GatePass pass;
    return service.store(StoreSide::user).read_only();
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
        REGSAM access = granted_access(samDesired);
        // MAXIMUM_ALLOWED asks for whatever may be had: no more than reading here.
        if ((samDesired & MAXIMUM_ALLOWED) && service.refuses_writes(parent, access))
            access &= ~write_rights;
        const bool refused = service.refuses_writes(parent, access);
        if (path.empty() && parent.permanent) {
            *phkResult = refused ? nullptr : hKey;  // a root opened as itself is the root's own value
            return refused ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
        }
        // The key is looked up before the rights are weighed, as Windows
        // does: a key that is not there is missing whoever asks.
        KeyId key = 0;
        if (const LONG status = service.store(parent).find_key(parent.key, path, key); status != ERROR_SUCCESS)
            return status;
        if (refused)
            return ERROR_ACCESS_DENIED;
        *phkResult = service.add_handle(key, access, parent.side);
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
        if (service.refuses_writes(parent, KEY_ALL_ACCESS))
            return ERROR_ACCESS_DENIED;
        KeyId key = 0;
        if (const LONG status = after_write(parent.side, service.store(parent).create_key(parent.key, path, key));
            status != ERROR_SUCCESS)
            return status;
        *phkResult = service.add_handle(key, KEY_ALL_ACCESS, parent.side);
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
            status = service.store(entry).query_value(entry.key, fold(name, folded_scratch()),
                                                      [&](const StoredValue& value) {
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
            return after_write(entry.side, service.store(entry).set_value(entry.key, name, dwType, terminated.data(),
                                                                          terminated.size()));
        }
        return after_write(entry.side, service.store(entry).set_value(entry.key, name, dwType, lpData, cbData));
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
        Store& store = service.store(entry);
        if (store.read_only()) {
            // Looked up first, as Windows does: a key that is not there is
            // missing, one that is may not be deleted.
            KeyId key = 0;
            const LONG found = store.find_key(entry.key, path, key);
            return found == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : found;
        }
        return after_write(entry.side, store.delete_key(entry.key, path));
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
        return after_write(entry.side, service.store(entry).delete_value(entry.key, fold(name, folded_scratch())));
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
        const LONG status = service.store(entry).list(
            reinterpret_cast<ListingId>(hKey), entry.key, false, dwIndex, [&](const Entry& row) {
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
            if (const LONG status = service.store(entry).key_info(entry.key, info, lpftLastWriteTime != nullptr);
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
            const LONG status = service.store(entry).list(reinterpret_cast<ListingId>(hKey), entry.key, true, dwIndex,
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
                const LONG read = service.store(entry).query_value(entry.key, folded, [&](const StoredValue& value) {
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
    if (const LONG status = arm_watch(hKey, bWatchSubtree != 0, dwNotifyFilter, true, descriptor);
        status != ERROR_SUCCESS)
        return status;
    // Waits with nothing of the service held: a fork, the store's closing at
    // exit, or another thread's closing of the handle goes on meanwhile.
    pollfd ready{descriptor, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {}
    const LONG status = rearm_key_watch(descriptor);
    end_key_watch(descriptor);
    // The wait ends as for a change when its key is deleted or its handle closed.
    return status == ERROR_KEY_DELETED || status == status_wait_handle_closed ? ERROR_SUCCESS : status;
}
