// The gate every call into the store passes: many calls at once, or one
// thing alone that no call may overlap (switching or reopening the store,
// closing it at exit, and fork(), which must not copy a process while a call
// is inside SQLite or holds a lock of ours: the child could never release it).
//
// A thread waiting to pass alone goes before threads that arrive after it,
// so that a steady stream of calls cannot hold off a fork for ever. A call
// never passes the gate twice over (a call inside a call would wait for a
// thread waiting for it).
#pragma once

#include <pthread.h>

#include <atomic>

namespace keywright::registry {

class CallGate {
public:
    CallGate();
    ~CallGate();
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    void enter() { pthread_rwlock_rdlock(&lock_); }
    // A brief pass, of a thread of the service's own that passes only when
    // nothing waits to pass alone, and leaves at once, never waiting inside
    // (false: it did not pass). Closing at exit waits for it, as it would
    // not for a call.
    bool try_enter_briefly()
    {
        brief_.fetch_add(1, std::memory_order_acq_rel);
        if (pthread_rwlock_tryrdlock(&lock_) == 0)
            return true;
        brief_.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    void leave_briefly()
    {
        leave();
        brief_.fetch_sub(1, std::memory_order_acq_rel);
    }
    void leave() { pthread_rwlock_unlock(&lock_); }
    void lock_alone() { pthread_rwlock_wrlock(&lock_); }
    bool try_lock_alone() { return pthread_rwlock_trywrlock(&lock_) == 0; }
    // Passes alone unless a call is inside: brief passes are waited for.
    bool try_lock_alone_past_brief_passes();
    void unlock_alone() { pthread_rwlock_unlock(&lock_); }
    // In the child of a fork, whose only thread is not the one that took
    // the gate alone in the parent (the lock records its owner's thread).
    void reset_in_child();

private:
    pthread_rwlock_t lock_;
    std::atomic<int> brief_{0};  // brief passes inside or about to try
};

// The process's gate. Never destroyed: a thread may still be calling while
// the process exits.
CallGate& call_gate();

// A call passing the gate, for its scope.
class GatePass {
public:
    GatePass() { call_gate().enter(); }
    ~GatePass() { release(); }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    void release()
    {
        if (inside_)
            call_gate().leave();
        inside_ = false;
    }

private:
    bool inside_ = true;
};

// Passing the gate alone, for its scope.
class GateAlone {
public:
    GateAlone() { call_gate().lock_alone(); }
    ~GateAlone() { call_gate().unlock_alone(); }
    GateAlone(const GateAlone&) = delete;
    GateAlone& operator=(const GateAlone&) = delete;
};

}  // namespace keywright::registry
