// What the completion scripts offer for a word of the command line, read
// from the descriptions of the commands and their options.
#pragma once

#include "cli/command.h"

#include <string>
#include <string_view>
#include <vector>

namespace keywright::tool {

// What a word on the command line is, as the scripts complete it.
struct Completed {
    // key: a key name; value_name: the name of a value of the command's key.
    enum class Kind { anything, file, key, value_name, choice } kind = Kind::anything;
    std::string choices;  // separated by spaces, for Kind::choice
    std::string name;     // as the usage names it: KEY, FILE, PATTERN, ...
};

// What an option's value is (an option without a value: anything); the
// NAME of --value is a value name.
Completed completed_value(const OptionSpec& option);

// What each operand of a command is, in order.
std::vector<Completed> completed_operands(const Command& command);

// An option's --help text up to its first colon or line break, for the
// shells that show what an option does.
std::string brief(std::string_view about);

}  // namespace keywright::tool
