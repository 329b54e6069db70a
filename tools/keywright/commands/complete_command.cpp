// keywright __complete: what the shells' completion scripts call for the
// names that only the store knows. Not listed in --help: people use it
// through the scripts.

#include "commands/commands.h"
#include "files/standard_streams.h"
#include "keys/name_completions.h"
#include "keys/store_choice.h"

namespace keywright::tool {
namespace {

// At most this many names for one word: enough to choose from, and quick to
// find and show however many subkeys a key has.
constexpr std::size_t completion_limit = 200;

const char* const usage = "__complete takes: keys TEXT, or values KEY TEXT";

// Each name followed by a NUL, which no name holds (a line break may be).
void write_names(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out.append(name).push_back('\0');
    standard_output().write(out);
}

int run(const Arguments& arguments)
{
    const std::vector<std::string>& words = arguments.positional;
    if (words.size() == 2 && words[0] == "keys") {
        const std::string& typed = words[1];
        if (typed.find('\\') == std::string::npos)
            write_names(root_completions(typed));
        else if (open_store_for_reading(chosen_store()))
            write_names(subkey_completions(typed, completion_limit));
    } else if (words.size() == 3 && words[0] == "values") {
        if (open_store_for_reading(chosen_store()))
            write_names(value_completions(words[1], words[2], completion_limit));
    } else {
        throw UsageError(usage);
    }
    return exit_success;
}

}  // namespace

Command complete_command()
{
    return {"__complete",
            "the names that complete a word, for the shells' completion scripts",
            "usage: keywright __complete keys TEXT\n"
            "       keywright __complete values KEY TEXT\n\n"
            "Prints the key names that complete TEXT (roots, then subkeys below the key\n"
            "before its last backslash, each ending in a backslash), or the names of KEY's\n"
            "values that begin with TEXT; each followed by a NUL byte, at most 200 of them.\n"
            "The store is only read, when it exists: nothing is made.\n",
            {},
            "keys|values TEXT",
            run,
            exit_failure,
            StoreUse::none};
}

}  // namespace keywright::tool
