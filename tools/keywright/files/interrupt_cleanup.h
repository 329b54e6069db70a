// Files that must not outlive an interrupted run: removed when the process
// is ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE while they are registered.
#pragma once

#include <csignal>
#include <initializer_list>
#include <string>

namespace keywright::tool {

// Registers the files (at most two: a file, and the journal SQLite keeps
// beside it); a later call replaces them.
void remove_on_interrupt(std::initializer_list<std::string> paths);

// The files are in place or gone: nothing to remove any more.
void forget_on_interrupt();

// Holds those signals off while it lives, so that a file can be made and
// registered with no moment between in which a signal would leave it behind.
// A signal that came meanwhile is handled once it goes.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace keywright::tool
