// Child processes for tests that need more than one process on a store.
#pragma once

#include "posix/registry_store.h"

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace keywright::testing {

// Runs `body` in a forked child, which then ends at once with _exit (no exit
// handlers, no flushing of what it inherited): with status 0 when body
// returns true and 1 when false, or with the status body returns as an int.
// The parent gets the child's id.
template <class Body>
pid_t run_in_child(Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if constexpr (std::is_same_v<decltype(body()), bool>)
            _exit(body() ? 0 : 1);
        else
            _exit(body());
    }
    return pid;
}

// Runs `body` in a forked child on the store at `path`; the child exits 0
// when body returns true. The parent must hold no connection to a file store
// (switch to ":memory:" first): a child must not inherit one.
template <class Body>
pid_t spawn_on_store(const std::string& path, Body body)
{
    return run_in_child([&path, &body] { return keywright::registry::use_store(path) == ERROR_SUCCESS && body(); });
}

// The child's exit status, or 128 + the signal that ended it.
inline int exit_status(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int wait_for(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return exit_status(status);
}

// AddressSanitizer's allocator is not fork-safe: a child forked while another
// thread is inside malloc or free can wait forever on the allocator's lock
// (glibc's allocator takes care of this). Tests that fork beside a busy
// thread skip themselves in such a build; the plain build runs them.
constexpr bool allocator_survives_fork_beside_threads()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

// Waits at most `limit`; a child still running then is killed, and the
// result is -1, so that a hung child fails the test instead of stalling it.
inline int wait_for(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_status(status);
}

// A child forked when made, which runs `body` on the store at `path` when
// cued (run()) and then ends: another process acting on the store at a
// chosen moment, without a fork at that moment (a fork changes what the
// parent holds of the store: it ends what the service keeps between calls).
class ChildOnCue {
public:
    template <class Body>
    ChildOnCue(const std::string& path, Body body)
    {
        if (pipe(cue_) != 0)
            return;
        pid_ = run_in_child([&] {
            ::close(cue_[1]);
            char byte = 0;
            return read(cue_[0], &byte, 1) == 1 && keywright::registry::use_store(path) == ERROR_SUCCESS && body();
        });
        ::close(cue_[0]);
    }
    ~ChildOnCue()
    {
        if (pid_ > 0) {
            ::close(cue_[1]);  // uncued, it ends without running its body
            wait_for(pid_);
        }
    }
    ChildOnCue(const ChildOnCue&) = delete;
    ChildOnCue& operator=(const ChildOnCue&) = delete;

    // Runs the body; the child's exit status (-1 when it hangs).
    int run()
    {
        if (pid_ <= 0)
            return -1;
        const char byte = 1;
        const bool cued = write(cue_[1], &byte, 1) == 1;
        ::close(cue_[1]);
        const int status = wait_for(pid_, std::chrono::seconds(20));
        pid_ = 0;
        return cued ? status : -1;
    }

private:
    pid_t pid_ = 0;
    int cue_[2] = {-1, -1};
};

}  // namespace keywright::testing
