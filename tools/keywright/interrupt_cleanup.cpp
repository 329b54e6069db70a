/*
 * Keeps one path in a fixed buffer, armed by a sig_atomic_t flag. A handler for SIGINT, SIGTERM or
 * SIGHUP can then unlink it and end the process by the same signal with its default action.
 */
#include "interrupt_cleanup.h"

#include <csignal>
#include <cstring>
#include <limits.h>
#include <unistd.h>

namespace keywright::tool {
namespace {

// Read by the signal handler, so a plain buffer and a flag it may read.
char pending_path[PATH_MAX];
volatile std::sig_atomic_t pending = 0;

void remove_and_end(int signal_number)
{
    if (pending != 0)
        unlink(pending_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void remove_on_interrupt(const std::string& path)
{
    pending = 0;
    // A path too long for the buffer is not registered and the flag stays 0; signals ignored at
    // start stay ignored.
    if (path.size() >= sizeof pending_path)
        return;
    std::memcpy(pending_path, path.c_str(), path.size() + 1);
    pending = 1;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            std::signal(signal_number, remove_and_end);
    }
}

void forget_on_interrupt()
{
    pending = 0;
}

}  // namespace keywright::tool
