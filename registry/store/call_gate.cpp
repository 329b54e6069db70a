/*
 * Sets up the process's single reader-writer gate, preferring a waiting exclusive pass over later
 * shared ones. A forked child rebuilds the lock and count, and the shared instance is leaked so it
 * outlives exit.
 */
#include "store/call_gate.h"

#include <memory>
#include <thread>

namespace keywright::registry {

namespace {

void initialise(pthread_rwlock_t& lock)
{
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

}  // namespace

CallGate::CallGate()
{
    initialise(lock_);
}

void CallGate::reset_in_child()
{
    initialise(lock_);
    // Brief passes counted in the parent belong to threads the child does not have.
    brief_.store(0, std::memory_order_relaxed);
}

bool CallGate::try_lock_alone_past_brief_passes()
{
    // Retries only while a brief pass is inside or about to try; with none, a failure means a call
    // holds the gate.
    while (!try_lock_alone()) {
        if (brief_.load(std::memory_order_acquire) == 0)
            return false;
        std::this_thread::yield();
    }
    return true;
}

CallGate::~CallGate()
{
    pthread_rwlock_destroy(&lock_);
}

CallGate& call_gate()
{
    static CallGate& gate = *std::make_unique<CallGate>().release();
    return gate;
}

}  // namespace keywright::registry
