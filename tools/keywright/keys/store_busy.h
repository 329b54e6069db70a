// A store that another process holds locked: how long the tool waits for it,
// what it shows on a terminal meanwhile, and what it says when the wait was
// in vain (rather than blaming the store's file).
#pragma once

#include <chrono>
#include <string>

namespace keywright::tool {

// Waits up to `longest` for another process's lock on the store, telling
// people on standard error, when that is a terminal, that the tool is waiting.
void wait_for_busy_store(std::chrono::milliseconds longest);

// True when a call has given up waiting for another process's lock since
// this was last asked: ask once for each failure.
bool store_stayed_busy();

// "the registry store is busy: ..." with how long the tool waited, for a
// failure after store_stayed_busy().
std::string store_busy_reason();

}  // namespace keywright::tool
