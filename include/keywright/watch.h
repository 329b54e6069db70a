// Watching a key for changes made by this or any other process.
//
//   keywright::watch    armed on a key (or its subtree) when made; wait() and
//                       wait_for() block until it has changed, and arm it
//                       again before they return; native_handle() is what
//                       an event loop waits on.
//   keywright::watcher  calls a function on a thread of its own at each
//                       change, until it is stopped.
//
// No change is missed: a change made after the watch was armed, or after the
// previous wait returned, ends the next wait, even when it was made before
// that wait began. One change reported may stand for several, as the
// registry reports them: read the key again after each to learn what it
// holds now.
//
// The watch ends when the key is deleted: the wait that meets it reports
// errc::key_deleted. On Windows the registry tells a deletion only as a
// change of names, and (as measured) only where the key had subkeys that
// went with it: a watch there on a key without subkeys may go on waiting
// after the key is gone; a watch on its parent's names learns of it.
#pragma once

#include "detail/checked.h"
#include "detail/watch_signal.h"
#include "error.h"
#include "key.h"
#include "registry.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace keywright {

// What a watch reports, alone or together (watch_names | watch_values).
inline constexpr DWORD watch_names = REG_NOTIFY_CHANGE_NAME;       // a subkey added or deleted
inline constexpr DWORD watch_values = REG_NOTIFY_CHANGE_LAST_SET;  // a value set or deleted

// Whether the keys below the key are watched too.
enum class watch_scope { key, subtree };

class watch {
public:
    using native_handle_type = detail::watch_signal::native_type;

    // Watches nothing.
    watch() noexcept = default;
    // Arms a watch on `key` (opened with KEY_NOTIFY, or with access that
    // includes it) for the changes `filter` names. The watch holds a handle
    // of its own: closing `key` afterwards leaves it armed.
    watch(key_view key, DWORD filter, watch_scope scope, std::error_code& ec) : filter_(filter), scope_(scope)
    {
        HKEY own = nullptr;
        ec = status_code(RegOpenKeyExA(key.get(), "", 0, KEY_NOTIFY, &own));
        if (ec)
            return;
        key_.reset(own);
        ec = arm();
        if (ec)
            *this = watch();
    }
    explicit watch(key_view key, DWORD filter = watch_names | watch_values, watch_scope scope = watch_scope::key)
    {
        detail::checked("watch key", "", [&](std::error_code& ec) { *this = watch(key, filter, scope, ec); });
    }

    watch(watch&&) noexcept = default;
    watch& operator=(watch&&) noexcept = default;

    explicit operator bool() const noexcept { return static_cast<bool>(signal_); }

    // Blocks until the key has changed, then arms the watch again. A watch
    // that is over (the key deleted) stores why in `ec`.
    void wait(std::error_code& ec) { wait_until_ready(detail::watch_signal::forever, ec); }
    void wait()
    {
        detail::checked("wait for key", "", [&](std::error_code& ec) { wait(ec); });
    }

    // As wait(), for at most `timeout`: false when it passed without a change.
    bool wait_for(std::chrono::milliseconds timeout, std::error_code& ec)
    {
        return wait_until_ready(detail::watch_signal::milliseconds(timeout), ec);
    }
    bool wait_for(std::chrono::milliseconds timeout)
    {
        return detail::checked("wait for key", "", [&](std::error_code& ec) { return wait_for(timeout, ec); });
    }

    // On Linux a file descriptor that becomes readable at a change; on
    // Windows an event that is set at one. Once it is ready, wait_for(0ms)
    // takes the change and arms the watch again.
    native_handle_type native_handle() const noexcept { return signal_.native(); }

    // Takes a change that native_handle() has signalled and arms the watch again.
    void take_change(std::error_code& ec) { ec = arm(); }

private:
    bool wait_until_ready(detail::watch_signal::timeout_type timeout, std::error_code& ec)
    {
        ec.clear();
        if (!signal_) {
            ec = status_code(ERROR_INVALID_HANDLE);
            return false;
        }
        if (!signal_.wait(timeout))
            return false;
        take_change(ec);
        return !ec;
    }

    std::error_code arm() { return status_code(signal_.arm(key_.get(), scope_ == watch_scope::subtree, filter_)); }

    key key_;
    detail::watch_signal signal_;
    DWORD filter_ = 0;
    watch_scope scope_ = watch_scope::key;
};

// Calls `on_change` on a thread of its own after each change of the key,
// with an empty status; when the watch ends (the key deleted), once more with
// the status that ended it, and not again. It must not throw. Stopping (or
// destroying) the watcher waits for a call under way to return, and does not
// wait for the next change; from within `on_change` it only ends the calls.
// In a child of fork() the watcher is its parent's: stopping or destroying
// it there leaves the parent's thread as it is.
class watcher {
public:
    watcher(key_view key, DWORD filter, watch_scope scope, std::function<void(const std::error_code&)> on_change)
        : shared_(std::make_shared<shared>(key, filter, scope, std::move(on_change)))
    {
        // The thread shares what it uses, so that a watcher destroyed by its
        // own callback leaves it nothing freed.
        thread_ = std::thread([state = shared_] {
            while (!state->stopped &&
                   detail::watch_signal::wait_either(state->changes.native_handle(), state->stop.native())) {
                std::error_code status;
                state->changes.take_change(status);
                if (state->stopped)
                    return;
                state->on_change(status);
                if (status)
                    return;
            }
        });
    }
    ~watcher() { stop(); }
    watcher(const watcher&) = delete;
    watcher& operator=(const watcher&) = delete;

    void stop()
    {
        if (!thread_.joinable())
            return;
#ifndef _WIN32
        if (getpid() != owner_) {
            thread_.detach();  // the parent's thread, which this process does not have
            return;
        }
#endif
        shared_->stopped = true;
        shared_->stop.set();
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach();  // called by on_change: the thread ends once it returns
        else
            thread_.join();
    }

private:
    struct shared {
        shared(key_view key, DWORD filter, watch_scope scope, std::function<void(const std::error_code&)> call)
            : changes(key, filter, scope), on_change(std::move(call))
        {
            const std::error_code ec = status_code(stop.open_stop());
            if (ec)
                throw registry_error(ec, "watch key");
        }
        watch changes;
        detail::watch_signal stop;
        std::function<void(const std::error_code&)> on_change;
        std::atomic<bool> stopped{false};
    };

    std::shared_ptr<shared> shared_;
    std::thread thread_;
#ifndef _WIN32
    pid_t owner_ = getpid();
#endif
};

}  // namespace keywright
