// The command line: options, errors and their exit statuses.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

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

// An option of a command. The same description parses it, lists it in
// --help and completes it in the shells.
struct OptionSpec {
    const char* name;               // without the leading "--"
    const char* value = nullptr;    // what it takes, as --help names it ("NAME"); nullptr for a flag.
                                    // A value named FILE completes to file names.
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

// Reads "--name value", "--name=value", "--flag" and positional arguments;
// "--" ends the options. Raises UsageError for an unknown or malformed option.
Arguments parse_arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& spec);

// Raises UsageError unless at most one of the named options is given.
void at_most_one_of(const Arguments& arguments, const std::vector<std::string>& names);

}  // namespace keywright::tool
