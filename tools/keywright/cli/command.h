// A command of the tool: what --help says of it, its options, how it uses
// the store, and what runs it.
#pragma once

#include "cli/options.h"

#include <vector>

namespace keywright::tool {

// How a command uses the store.
enum class StoreUse {
    writes,  // opens it, and makes it where there is no file
    reads,   // opens it for reading only; one named by --store or
             // KEYWRIGHT_REGISTRY must exist (the user's own is made on first
             // use, as for any command)
    upkeep,  // works on the file itself (require_store), and never makes it
    none,
};

// A command: what --help says of it, its options, and what runs it. It reads
// its parsed arguments and returns an exit status; it raises UsageError or
// Failure instead of printing its own errors, and writes its output to
// standard_output().
struct Command {
    const char* name;
    const char* summary;  // one line, for the list of commands
    const char* help;     // the usage and what it does; --help adds the options
    std::vector<OptionSpec> options;
    // The words after the command, for completion: KEY (a key name), FILE, a
    // list of choices a|b|c, or another name for anything.
    const char* operands;
    int (*run)(const Arguments& arguments);
    // The exit status of a failure: 2 for the commands whose 1 is an answer.
    int failure_status = exit_failure;
    StoreUse store_use = StoreUse::writes;
};

}  // namespace keywright::tool
