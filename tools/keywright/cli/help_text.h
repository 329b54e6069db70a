// The tool's --help texts, made from the table of commands so that the
// options listed are the options parsed. The manual page is made from them.
#pragma once

#include "cli/command.h"

#include <string>
#include <vector>

namespace keywright::tool {

// keywright --help: the commands, the global options, keys, the stores in
// use (`store`, and `machine_store` for HKEY_LOCAL_MACHINE) and the exit
// statuses.
std::string overview_help(const std::vector<Command>& commands, const std::string& store,
                          const std::string& machine_store);

// keywright COMMAND --help: its usage and description, then its options.
std::string command_help(const Command& command);

}  // namespace keywright::tool
