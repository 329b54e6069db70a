#include "store/store_wait.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace keywright::registry {
namespace {

// A wait as short as one commit's is nobody's business; one that lasts this
// long is told.
constexpr long long notice_after_ms = 500;

std::atomic<long long> longest_wait_ms{30000};

std::string& last_busy_store()
{
    thread_local std::string path;
    return path;
}

struct Notice {
    std::mutex mutex;
    std::function<void(StoreWaitEvent)> tell;
};

Notice& notice()
{
    // Never destroyed: a call may wait while the process exits.
    static Notice& shared = *std::make_unique<Notice>().release();
    return shared;
}

}  // namespace

void set_store_wait(std::chrono::milliseconds longest)
{
    longest_wait_ms = std::max<long long>(longest.count(), 0);
}

std::chrono::milliseconds store_wait()
{
    return longest_store_wait();
}

void set_store_wait_notice(std::function<void(StoreWaitEvent)> tell)
{
    Notice& shared = notice();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.tell = std::move(tell);
}

std::chrono::milliseconds longest_store_wait()
{
    return std::chrono::milliseconds(longest_wait_ms.load());
}

void tell_store_wait(StoreWaitEvent event) noexcept
{
    std::function<void(StoreWaitEvent)> tell;
    {
        Notice& shared = notice();
        const std::lock_guard<std::mutex> lock(shared.mutex);
        tell = shared.tell;
    }
    try {
        if (tell)
            tell(event);
    } catch (...) {  // what a notice does is no reason for the call to fail
    }
}

void note_busy_store(const std::string& path) noexcept
{
    try {
        last_busy_store() = path;
    } catch (...) {  // out of memory: the name is not worth failing for
    }
}

std::string busy_store_path()
{
    return last_busy_store();
}

bool StoreWait::next()
{
    static constexpr int steps_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr std::size_t steps = sizeof steps_ms / sizeof steps_ms[0];
    const int delay = steps_ms[tries_ < steps ? tries_ : steps - 1];
    if (waited_ms_ + delay > longest_ms_) {
        tell_store_wait(StoreWaitEvent::gave_up);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    waited_ms_ += delay;
    ++tries_;
    if (!told_ && waited_ms_ >= notice_after_ms) {
        told_ = true;
        tell_store_wait(StoreWaitEvent::waiting);
    }
    return true;
}

}  // namespace keywright::registry
