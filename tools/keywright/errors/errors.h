// The tool's two kinds of error and the exit statuses they end a run with.
// Every part of the tool raises them, the parser of the command line and the
// code that writes files alike, so they stand on their own.
#pragma once

#include <stdexcept>

namespace keywright::tool {

// Exit statuses.
inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// Bad usage: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The work could not be done: exit status 1 (2 for the commands whose 1 is an answer).
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace keywright::tool
