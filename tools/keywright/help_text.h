// The tool's --help texts, made from the table of commands so that the
// options listed are the options parsed. The manual page is made from them.
#pragma once

#include "commands.h"

#include <string>

namespace keywright::tool {

// keywright --help: the commands, the global options, keys, the store and
// the exit statuses.
std::string overview_help();

// keywright COMMAND --help: its usage and description, then its options.
std::string command_help(const Command& command);

// The global options, those that go before the command.
const std::vector<OptionSpec>& global_options();

}  // namespace keywright::tool
