// What a watch waits on, as each platform gives it: on Windows an event that
// RegNotifyChangeKeyValue sets; on our registry service the descriptor of
// watch_key. Also the signal that stops a watcher's thread (an event, or an
// eventfd), so that the thread sleeps on both at once and never polls.
#pragma once

#include "registry.h"

#include <algorithm>
#include <chrono>
#include <utility>

#ifndef _WIN32
#include "posix/registry_store.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace keywright::detail {

class watch_signal {
public:
#ifdef _WIN32
    using native_type = HANDLE;
    using timeout_type = DWORD;
    static constexpr timeout_type forever = INFINITE;
#else
    using native_type = int;
    using timeout_type = int;
    static constexpr timeout_type forever = -1;
#endif

    static timeout_type milliseconds(std::chrono::milliseconds timeout)
    {
        constexpr auto longest = std::chrono::milliseconds(0x7fffffff);
        return static_cast<timeout_type>(std::clamp(timeout, std::chrono::milliseconds(0), longest).count());
    }

    watch_signal() noexcept = default;
    ~watch_signal()
    {
        close();
    }
    watch_signal(watch_signal&& other) noexcept
        : native_(std::exchange(other.native_, none)), is_watch_(other.is_watch_)
    {
    }
    watch_signal& operator=(watch_signal&& other) noexcept
    {
        if (this != &other) {
            close();
            native_ = std::exchange(other.native_, none);
            is_watch_ = other.is_watch_;
        }
        return *this;
    }
    watch_signal(const watch_signal&) = delete;
    watch_signal& operator=(const watch_signal&) = delete;

    explicit operator bool() const noexcept
    {
        return native_ != none;
    }
    native_type native() const noexcept
    {
        return native_;
    }

    // Arms the watch on `key`, the first time or again after a change.
    LONG arm(HKEY key, bool subtree, DWORD filter)
    {
#ifdef _WIN32
        // Reset here and nowhere else, so that an event loop's own wait on it
        // does not take the change that it tells of.
        if (native_ == none)
            native_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        else
            ResetEvent(native_);
        if (native_ == none)
            return static_cast<LONG>(GetLastError());
        // Thread-agnostic: the watch outlives the thread that armed it.
        return RegNotifyChangeKeyValue(key, subtree ? TRUE : FALSE, filter | REG_NOTIFY_THREAD_AGNOSTIC, native_, TRUE);
#else
        is_watch_ = true;
        if (native_ == none)
            return keywright::registry::watch_key(key, subtree, filter, native_);
        return keywright::registry::rearm_key_watch(native_);
#endif
    }

    // Makes this a signal that set() raises and nothing lowers.
    LONG open_stop()
    {
#ifdef _WIN32
        native_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return native_ == none ? static_cast<LONG>(GetLastError()) : ERROR_SUCCESS;
#else
        native_ = eventfd(0, EFD_CLOEXEC);
        return native_ == none ? ERROR_OUTOFMEMORY : ERROR_SUCCESS;
#endif
    }
    void set()
    {
#ifdef _WIN32
        SetEvent(native_);
#else
        const std::uint64_t one = 1;
        while (::write(native_, &one, sizeof one) < 0 && errno == EINTR) {}
#endif
    }

    // Waits at most `timeout` for the signal: true once it is raised.
    bool wait(timeout_type timeout) const
    {
#ifdef _WIN32
        return WaitForSingleObject(native_, timeout) == WAIT_OBJECT_0;
#else
        pollfd ready{native_, POLLIN, 0};
        int answered = 0;
        while ((answered = ::poll(&ready, 1, timeout)) < 0 && errno == EINTR) {}
        // A failed poll is left to the rearm that follows, which tells why.
        return answered != 0;
#endif
    }

    // Waits for `watch` or `stop`, without a time limit: true for the watch,
    // false once `stop` is raised (it wins when both are).
    static bool wait_either(native_type watch, native_type stop)
    {
#ifdef _WIN32
        const HANDLE both[] = {stop, watch};
        return WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
#else
        pollfd both[] = {{stop, POLLIN, 0}, {watch, POLLIN, 0}};
        while (::poll(both, 2, -1) < 0) {
            if (errno != EINTR)
                return false;
        }
        return both[0].revents == 0;
#endif
    }

private:
#ifdef _WIN32
    static inline const native_type none = nullptr;
#else
    static constexpr native_type none = -1;
#endif

    void close() noexcept
    {
        if (native_ == none)
            return;
#ifdef _WIN32
        CloseHandle(native_);
#else
        if (is_watch_)
            keywright::registry::end_key_watch(native_);
        else
            ::close(native_);
#endif
        native_ = none;
    }

    native_type native_ = none;
    bool is_watch_ = false;
};

}  // namespace keywright::detail
