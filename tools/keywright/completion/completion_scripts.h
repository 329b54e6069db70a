// The shells' completion scripts for keywright, made from the table of
// commands: the commands, their options (and the values some of them take),
// and what each operand is, so that the scripts follow the tool.
#pragma once

#include "cli/command.h"

#include <string>
#include <vector>

namespace keywright::tool {

// The script for each shell, for `commands` and the global options.
std::string bash_completion(const std::vector<Command>& commands);
std::string zsh_completion(const std::vector<Command>& commands);
std::string fish_completion(const std::vector<Command>& commands);

}  // namespace keywright::tool
