// The tool's commands: the table of them, and each one, from its own file.
#pragma once

#include "cli/command.h"

#include <vector>

namespace keywright::tool {

// Every command, in the order --help lists them.
const std::vector<Command>& commands();

// The commands that --help, the manual and completion leave out: those the
// completion scripts call.
const std::vector<Command>& hidden_commands();

Command query_command();
Command add_command();
Command delete_command();
Command copy_command();
Command compare_command();
Command find_command();
Command export_command();
Command import_command();
Command watch_command();
Command store_command();
Command completion_command();
Command complete_command();

}  // namespace keywright::tool
