// The global options, those that go before the command (keywright --store
// FILE query ...): the one description of each that --help lists, the shells
// complete, and take_global_options reads.
#pragma once

#include "cli/options.h"

#include <string>
#include <utility>
#include <vector>

namespace keywright::tool {

const std::vector<OptionSpec>& global_options();

struct GlobalArguments {
    // The options that take a value, as (name, value) in the order given.
    std::vector<std::pair<std::string, std::string>> values;
    // The command line from the first word that is not one of them.
    std::vector<std::string> rest;
};

// Reads the global options that take a value ("--store FILE", "--store=FILE")
// from the front of `args`. The global flags (--help, --version) end them and
// stay at the front of the rest, where the command's name would stand, as the
// word help does. Raises UsageError for an option without its value.
GlobalArguments take_global_options(const std::vector<std::string>& args);

}  // namespace keywright::tool
