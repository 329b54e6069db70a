/*
 * Keeps up to two paths in fixed buffers that a signal handler can read. It installs a handler for
 * SIGINT, SIGTERM, SIGHUP and SIGPIPE that unlinks them and then ends the process by the same
 * signal. InterruptsHeld blocks those signals while a file is made and registered.
 */
#include "files/interrupt_cleanup.h"

#include <csignal>
#include <cstring>
#include <limits.h>
#include <unistd.h>

namespace keywright::tool {
namespace {

constexpr std::size_t most_files = 2;
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Read by the signal handler, so plain buffers and a count it may read.
char pending_paths[most_files][PATH_MAX];
volatile std::sig_atomic_t pending = 0;

void remove_and_end(int signal_number)
{
    for (std::sig_atomic_t i = 0; i < pending; ++i)
        unlink(pending_paths[i]);
    // Restoring the default action and raising again ends the process with the signal's own
    // status.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void remove_on_interrupt(std::initializer_list<std::string> paths)
{
    // pending is zeroed first, so a handler running during the copy never reads a half-written
    // path.
    pending = 0;
    std::sig_atomic_t count = 0;
    for (const std::string& path : paths) {
        // Paths beyond the second, or of PATH_MAX bytes or more, are not registered.
        if (count == most_files || path.size() >= PATH_MAX)
            break;
        std::memcpy(pending_paths[count], path.c_str(), path.size() + 1);
        ++count;
    }
    pending = count;
    for (const int signal_number : handled_signals) {
        struct sigaction current {};
        // A signal ignored when the tool started stays ignored.
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            std::signal(signal_number, remove_and_end);
    }
}

void forget_on_interrupt()
{
    pending = 0;
}

InterruptsHeld::InterruptsHeld()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : handled_signals)
        sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

InterruptsHeld::~InterruptsHeld()
{
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace keywright::tool
