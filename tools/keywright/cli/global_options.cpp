/*
 * Holds the one table of global options and reads the value-taking ones from the front of the
 * command line, leaving everything from the command name or a global flag onward for the caller.
 */
#include "cli/global_options.h"

namespace keywright::tool {

const std::vector<OptionSpec>& global_options()
{
    // Built once, on the first call; find_option hands out pointers into it, which stay valid
    // because the vector is static.
    static const std::vector<OptionSpec> options = {
        {"store", "FILE", "the registry store to use (over KEYWRIGHT_REGISTRY)"},
        {"machine-store", "FILE",
         "the machine store, which holds HKEY_LOCAL_MACHINE once it exists (over\n"
         "KEYWRIGHT_MACHINE_REGISTRY)"},
        {"wait", "SECONDS",
         "how long to wait for a store that another process holds (over\n"
         "KEYWRIGHT_WAIT; 30 unless set, 0 for not at all)"},
        {"help", nullptr, "show this text, or with a command its own"},
        {"version", nullptr, "show the version"},
    };
    return options;
}

GlobalArguments take_global_options(const std::vector<std::string>& args)
{
    GlobalArguments taken;
    std::size_t at = 0;
    for (; at < args.size(); ++at) {
        const OptionWord word = split_option(args[at]);
        const OptionSpec* option = word.is_option ? find_option(global_options(), word.name) : nullptr;
        // Stops at the first word that is not a global option taking a value: ["--store", "a",
        // "--wait=5", "query", "K"] gives (store, a) and (wait, 5) and leaves ["query", "K"].
        if (option == nullptr || !option->takes_value())
            break;
        if (word.value)
            taken.values.emplace_back(word.name, *word.value);
        else if (at + 1 < args.size())
            taken.values.emplace_back(word.name, args[++at]);
        else
            throw UsageError("--" + word.name + " needs a value");
    }
    taken.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    return taken;
}

}  // namespace keywright::tool
