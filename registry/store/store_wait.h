// How long a call waits for a store that another process has locked, and in
// what steps: short at first, as most locks are held for a single commit.
// The longest wait is the process's setting (set_store_wait), and whoever
// asked to be told (set_store_wait_notice) hears when a wait has gone on for
// a while and when it is given up.
#pragma once

#include "posix/registry_store.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace keywright::registry {

// The longest that anything waits for another process's lock on the store:
// a registry call, a maintenance connection, a backup held up. 30 seconds
// unless the process set another.
std::chrono::milliseconds longest_store_wait();

// Tells the notice set by set_store_wait_notice, if any, of `event`.
void tell_store_wait(StoreWaitEvent event) noexcept;

// Notes, for busy_store_path(), that the calling thread found the store at
// `path` locked by another process.
void note_busy_store(const std::string& path) noexcept;

class StoreWait {
public:
    StoreWait() : longest_ms_(longest_store_wait().count()) {}

    // Sleeps before the next try; false once the call's time is up.
    bool next();

private:
    std::size_t tries_ = 0;
    long long waited_ms_ = 0;
    long long longest_ms_;
    bool told_ = false;
};

}  // namespace keywright::registry
