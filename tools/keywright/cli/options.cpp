#include "cli/options.h"

namespace keywright::tool {

std::optional<std::string> Arguments::value(const std::string& name) const
{
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

const OptionSpec* find_option(const std::vector<OptionSpec>& options, std::string_view name)
{
    for (const auto& option : options) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

OptionWord split_option(const std::string& word)
{
    OptionWord option;
    if (word.size() <= 2 || word.compare(0, 2, "--") != 0)
        return option;
    option.is_option = true;
    const auto equals = word.find('=');
    option.name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (equals != std::string::npos)
        option.value = word.substr(equals + 1);
    return option;
}

Arguments parse_arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& spec)
{
    Arguments parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        const OptionWord word = split_option(arg);
        if (options_ended || !word.is_option) {
            parsed.positional.push_back(arg);
            continue;
        }
        const std::string& name = word.name;
        const OptionSpec* option = find_option(spec, name);
        if (option == nullptr && name == "store")
            throw UsageError("--store goes before the command: keywright --store PATH COMMAND ...");
        if (option == nullptr)
            throw UsageError("unknown option --" + name);
        if (!option->takes_value()) {
            if (word.value)
                throw UsageError("--" + name + " takes no value");
            parsed.flags.insert(name);
        } else if (word.value) {
            parsed.values[name] = *word.value;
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
        if (!given.empty())
            throw UsageError(
                std::string("--").append(given).append(" and --").append(name).append(" cannot be used together"));
        given = name;
    }
}

}  // namespace keywright::tool
