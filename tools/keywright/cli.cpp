/*
 * Turns a command's words into Arguments: each word is kept as positional or matched against the
 * command's option specs and stored as a flag or as a name with its value. at_most_one_of then
 * checks options that exclude each other.
 */
#include "cli.h"

namespace keywright::tool {

std::optional<std::string> Arguments::value(const std::string& name) const
{
    const auto it = values.find(name);
    // Returns a copy of the value, or nullopt when the option was not given; a flag has no entry
    // in values, so it too yields nullopt.
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

Arguments parse_arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& spec)
{
    Arguments parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Words not starting with "--", and every word after "--", are positional, so "-f" and "-"
        // stay operands here.
        if (options_ended || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const auto equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionSpec* option = nullptr;
        // The scan runs to the end of spec, so of two specs with one name the last is used.
        for (const auto& candidate : spec) {
            if (name == candidate.name)
                option = &candidate;
        }
        if (option == nullptr && name == "store")
            throw UsageError("--store goes before the command: keywright --store PATH COMMAND ...");
        if (option == nullptr)
            throw UsageError("unknown option --" + name);
        if (!option->takes_value()) {
            if (equals != std::string::npos)
                throw UsageError("--" + name + " takes no value");
            parsed.flags.insert(name);
        } else if (equals != std::string::npos) {
            // "--name=value" keeps everything after the first '=', so "--data=a=b" stores "a=b"; a
            // repeated option overwrites its earlier value.
            parsed.values[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            parsed.values[name] = args[++i];
        } else {
            throw UsageError("--" + name + " needs a value");
        }
    }
    return parsed;
}

void at_most_one_of(const Arguments& arguments, const std::vector<std::string>& names)
{
    std::string given;
    for (const auto& name : names) {
        if (!arguments.has(name))
            continue;
        // given holds the first of names that was given; a second one raises, naming both in the
        // order of names.
        if (!given.empty())
            throw UsageError(
                std::string("--").append(given).append(" and --").append(name).append(" cannot be used together"));
        given = name;
    }
}

}  // namespace keywright::tool
