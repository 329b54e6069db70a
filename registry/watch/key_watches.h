// The watches on keys that this process has armed: each one a key, a filter,
// whether it covers the key's subtree, the state it was armed on
// (watch_state.h), and an eventfd that becomes readable when the key has
// changed since, as the filter sees it, or when the watch is over.
//
// Whoever learns that the store may have changed calls check(): it reads the
// state of every armed watch's key once (watches of one key and filter share
// the read) and signals the watches whose state differs. A watch that fired
// stays signalled, and is no longer compared, until it is re-armed: several
// changes may stand behind one signal. A state that cannot be read counts as
// a change: a spurious signal costs a look, a missed one would cost a change.
//
// A watch armed for a synchronous wait remembers the handle it was made
// through: closing that handle ends it, so that the thread waiting on it
// returns (as in the Windows registry) rather than waiting for ever.
//
// Locks: one mutex over the table, taken before any of the store's.
#pragma once

#include "base/function_ref.h"
#include "base/store_types.h"
#include "store/watch_state.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace keywright::registry {

// What rearm() answers for a watch ended because the handle of the wait it
// was armed for was closed: ERROR_NOTIFY_CLEANUP, the Windows status for a
// change request ended by the closing of its handle. The registry calls
// never return it.
inline constexpr LONG status_wait_handle_closed = 745;

class KeyWatches {
public:
    // Reads a key's state as a watch of `filter` on it compares it.
    using ReadState = FunctionRef<LONG(KeyId key, bool subtree, DWORD filter, WatchState& state)>;

    // Arms a watch on `key`, with the state that `read` gives now, and gives
    // its descriptor: a status from the read, or ERROR_OUTOFMEMORY when no
    // descriptor could be made. `waiting_on`, when not null, is the handle
    // of the synchronous wait the watch is for.
    LONG add(KeyId key, bool subtree, DWORD filter, HKEY waiting_on, ReadState read, int& descriptor);
    // Clears the watch's signal and arms it again on the state now.
    // ERROR_KEY_DELETED (its key is gone) and ERROR_INVALID_HANDLE (not a
    // watch of this process, or one of a store given up) end the watch: it
    // stays readable and answers so again.
    LONG rearm(int descriptor, ReadState read);
    // Forgets the watch and closes its descriptor; false when it is not one.
    bool end(int descriptor);
    // Signals the armed watches whose key changed.
    void check(ReadState read);
    // Ends the watches of the waits on `handle`, which was closed, with
    // status_wait_handle_closed; they are freed by end() as any other.
    void handle_closed(HKEY handle);
    // Ends every watch with `status` (the store they watched was given up).
    void end_all(LONG status);
    // In the child of a fork: the watches inherited are the parent's (their
    // descriptors are shared with it); they answer ERROR_INVALID_HANDLE.
    void note_fork();
    // True when any watch is armed: a few nanoseconds, no lock.
    bool any_armed() const { return armed_.load(std::memory_order_acquire) > 0; }

private:
    struct Watch {
        int descriptor = -1;  // the caller's
        int own = -1;         // the service's copy, which it signals and reads
        KeyId key = 0;
        bool subtree = false;
        DWORD filter = 0;
        HKEY waiting_on = nullptr;  // the handle of the synchronous wait it is for
        WatchState armed_on;
        bool signalled = false;
        LONG ended = ERROR_SUCCESS;  // else the status the watch ended with
    };
    // The watch whose caller's descriptor `descriptor` is, and still is.
    Watch* find(int descriptor);
    void signal(Watch& watch);
    void finish(Watch& watch, LONG status);
    void count_armed();

    std::mutex mutex_;
    std::vector<Watch> watches_;
    std::atomic<std::size_t> armed_{0};
};

}  // namespace keywright::registry
