/*
 * Prints the completion script for one shell, generated from the whole command table returned by
 * commands(), so the script covers every registered command and its options. Exactly one argument
 * is accepted. A count other than one, or a shell other than bash, zsh or fish, ends in the same
 * usage error.
 */
#include "commands/commands.h"
#include "completion/completion_scripts.h"
#include "files/standard_streams.h"

namespace keywright::tool {
namespace {

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 1)
        throw UsageError("completion takes a shell: bash, zsh or fish");
    const std::string& shell = arguments.positional[0];
    // Each generator is given the same command list, and its script is written whole to standard
    // output with nothing printed around it.
    if (shell == "bash")
        standard_output().write(bash_completion(commands()));
    else if (shell == "zsh")
        standard_output().write(zsh_completion(commands()));
    else if (shell == "fish")
        standard_output().write(fish_completion(commands()));
    else
        throw UsageError("completion takes a shell: bash, zsh or fish");
    return exit_success;
}

}  // namespace

Command completion_command()
{
    // StoreUse::none: printing a script opens no store. Its failure status is exit_failure, as for
    // __complete.
    return {"completion",
            "print a shell's completion script for keywright",
            "usage: keywright completion bash|zsh|fish\n\n"
            "Prints the script that lets the shell complete keywright's commands, options\n"
            "and their values, and key names: a root (HKCU\\), then the subkeys that the store\n"
            "holds, each ending in a backslash so that the path goes on; after --value, the\n"
            "names of the key's values. The names come from the store on the command line\n"
            "(--store) or else the default one, which is only read, never made; at most 200\n"
            "for one word. The package installs the scripts where each shell looks; to use\n"
            "one by hand:\n"
            "  bash: source <(keywright completion bash)\n"
            "  zsh:  keywright completion zsh > ~/.zfunc/_keywright  (with ~/.zfunc in fpath,\n"
            "        before compinit)\n"
            "  fish: keywright completion fish > ~/.config/fish/completions/keywright.fish\n",
            {},
            "bash|zsh|fish",
            run,
            exit_failure,
            StoreUse::none};
}

}  // namespace keywright::tool
