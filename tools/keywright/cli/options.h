// The command line: the options a command takes, and reading them.
#pragma once

#include "errors/errors.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::tool {

// An option, of a command or one of the global options before it
// (global_options()). The same description parses it, lists it in --help and
// completes it in the shells.
struct OptionSpec {
    const char* name;               // without the leading "--"
    const char* value = nullptr;    // what it takes, as --help names it ("NAME"); nullptr for a flag.
                                    // A value named FILE completes to file names, and
                                    // that of --value to the names of the key's values.
    const char* about = "";         // for --help; a line break starts a further line
    const char* choices = nullptr;  // the values it takes, separated by spaces, for completion

    bool takes_value() const { return value != nullptr; }
};

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool has(const std::string& name) const { return flags.count(name) || values.count(name); }
    std::optional<std::string> value(const std::string& name) const;
};

// The option a name stands for among `options`, or nullptr.
const OptionSpec* find_option(const std::vector<OptionSpec>& options, std::string_view name);

// The one-letter form of an option, '\0' for none. A letter means the same
// option in every command that has it: -f --force, -r --recursive,
// -v --value, -0 --null.
char short_name(std::string_view option);

// A word of the command line as an option: "--name" or "--name=value".
struct OptionWord {
    bool is_option = false;  // it starts with "--" and is not "--" alone
    std::string name;
    std::optional<std::string> value;  // after '='
};
OptionWord split_option(const std::string& word);

// Reads "--name value", "--name=value", "--flag", the one-letter forms ("-f",
// "-v NAME") and positional arguments; "--" ends the options, and "-" alone
// is an argument (standard input or output). A value an option takes is
// matched to its choices regardless of case, and given as the choice is
// spelt. Raises UsageError for an unknown or malformed option, and for an
// option whose value is missing: at the end, or where the next word is
// another of the command's options.
Arguments parse_arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& spec);

// Raises UsageError unless at most one of the named options is given.
void at_most_one_of(const Arguments& arguments, const std::vector<std::string>& names);

}  // namespace keywright::tool
