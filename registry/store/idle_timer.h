// Calls a function on a thread of its own once a while has passed since the
// last touch: what the store uses to end a read transaction that no call has
// used for a while.
//
// A touch costs a clock read and an atomic store; only the first touch after
// the function ran (or failed) wakes the thread. Idle, the thread sleeps
// without a deadline. The function answers false when it could not do its
// work then; it is called again after another while.
//
// The thread takes no signals (the program's threads take them, as before)
// and never keeps a program from exiting. A child of fork has no such thread:
// it must give up the timer it inherited without destroying it (abandon()),
// since the timer's lock may have been held by the thread the child lacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace keywright::registry {

class IdleTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the thread; throws std::system_error when it cannot.
    IdleTimer(Clock::duration idle, std::function<bool()> expire);
    // Stops the thread and waits for it (in the process that made it).
    ~IdleTimer();
    IdleTimer(const IdleTimer&) = delete;
    IdleTimer& operator=(const IdleTimer&) = delete;

    // From any thread: the while starts again now.
    void touch() noexcept;
    // How long since the last touch.
    Clock::duration idle_for() const noexcept;

    // In the child of a fork: the timer is left as it is, never to be used
    // or destroyed (its thread is the parent's).
    static void abandon(std::unique_ptr<IdleTimer>& timer) noexcept;

private:
    void run();

    const Clock::duration idle_;
    const std::function<bool()> expire_;
    std::atomic<Clock::rep> touched_{0};
    std::atomic<bool> armed_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;     // guarded by mutex_
    bool running_ = false;  // guarded by mutex_: the thread has started
    std::thread thread_;
};

}  // namespace keywright::registry
