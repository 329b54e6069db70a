// How long a call waits for a store that another process has locked, and in
// what steps: short at first, as most locks are held for a single commit.
#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

namespace keywright::registry {

// The longest that anything waits for another process's lock on the store:
// a registry call, a maintenance connection, a backup held up.
inline constexpr std::chrono::milliseconds longest_store_wait{30000};

class StoreWait {
public:
    // Sleeps before the next try; false once the call's time is up.
    bool next()
    {
        static constexpr int steps_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
        constexpr std::size_t steps = sizeof steps_ms / sizeof steps_ms[0];
        const int delay = steps_ms[tries_ < steps ? tries_ : steps - 1];
        if (waited_ms_ + delay > longest_store_wait.count())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        waited_ms_ += delay;
        ++tries_;
        return true;
    }

private:
    std::size_t tries_ = 0;
    int waited_ms_ = 0;
};

}  // namespace keywright::registry
