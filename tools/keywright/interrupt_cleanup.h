// A file that must not outlive an interrupted run: removed when the process
// is ended by SIGINT, SIGTERM or SIGHUP while it is registered.
#pragma once

#include <string>

namespace keywright::tool {

// Registers the one such file (a later call replaces it).
void remove_on_interrupt(const std::string& path);

// The file is in place or gone: nothing to remove any more.
void forget_on_interrupt();

}  // namespace keywright::tool
