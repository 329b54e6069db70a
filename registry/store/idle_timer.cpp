#include "store/idle_timer.h"

#include "base/signals_blocked.h"

#include <utility>

namespace keywright::registry {

IdleTimer::IdleTimer(Clock::duration idle, std::function<bool()> expire) : idle_(idle), expire_(std::move(expire))
{
    const SignalsBlocked blocked;
    thread_ = std::thread([this] { run(); });
    // Returns once the thread runs its own code: a fork() made while a
    // thread is still being set up could copy a lock of that setup held
    // (a sanitizer's runtime, for one), which the child could never release.
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return running_; });
}

IdleTimer::~IdleTimer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void IdleTimer::abandon(std::unique_ptr<IdleTimer>& timer) noexcept
{
    static_cast<void>(timer.release());
}

void IdleTimer::touch() noexcept
{
    touched_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (armed_.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_.store(true, std::memory_order_release);
    }
    wake_.notify_one();
}

IdleTimer::Clock::duration IdleTimer::idle_for() const noexcept
{
    return Clock::now() - Clock::time_point(Clock::duration(touched_.load(std::memory_order_relaxed)));
}

void IdleTimer::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = true;
    wake_.notify_all();
    while (!stop_) {
        if (!armed_.load(std::memory_order_acquire)) {
            wake_.wait(lock);
            continue;
        }
        if (const auto left = idle_ - idle_for(); left > Clock::duration::zero()) {
            wake_.wait_for(lock, left);
            continue;
        }
        // Disarmed before the call: a touch meanwhile arms it again.
        armed_.store(false, std::memory_order_release);
        lock.unlock();
        const bool done = expire_();
        lock.lock();
        if (!done) {
            touched_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            armed_.store(true, std::memory_order_release);
        }
    }
}

}  // namespace keywright::registry
