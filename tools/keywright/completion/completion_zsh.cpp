/*
 * Builds the zsh completion script for keywright as one string, from the table of commands and the
 * global options. Each command adds a "name:summary" entry to the script's commands array and a
 * case arm that calls _arguments with a --help spec, one spec per option and one numbered spec per
 * operand. The global options become the specs of the top-level _arguments call. Operands and
 * option values map to zsh actions: _files, or shell helpers that run keywright __complete for key
 * and value names, passing on any --store given before the command. When autoloaded as _keywright
 * the script completes at once; otherwise it registers itself with compdef.
 */
#include "completion/completion_scripts.h"

#include "cli/global_options.h"
#include "completion/completed.h"
#include "text/shell_quoted.h"

namespace keywright::tool {
namespace {

// Text for inside an _arguments description or message: its brackets and
// colons escaped.
std::string escaped(std::string_view text)
{
    // Puts a backslash before each colon, bracket and backslash, so they are read literally rather
    // than as _arguments syntax; for example "a:b[1]" becomes "a\:b\[1\]".
    std::string out;
    for (const char c : text) {
        if (c == ':' || c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Maps what a Completed stands for to the action part of an _arguments spec. A choice becomes
// zsh's parenthesised list, with completed.choices inserted as it stands.
std::string zsh_action(const Completed& completed)
{
    switch (completed.kind) {
    case Completed::Kind::file:
        return "_files";
    case Completed::Kind::key:
        return "_keywright_keys";
    case Completed::Kind::value_name:
        return "_keywright_values";
    case Completed::Kind::choice:
        return "(" + completed.choices + ")";
    case Completed::Kind::anything:
        break;
    }
    // Reached by anything: an action of a single space makes _arguments show the message but offer
    // no completions.
    return " ";
}

// An _arguments spec for an option: --name[about] or --name=[about]:VALUE:action.
std::string option_spec(const OptionSpec& option, const char* exclusive = "")
{
    // The global flags pass "(- *)" as `exclusive`, so that once one of them is typed no other
    // option or argument is offered.
    std::string spec = std::string(exclusive) + "--" + option.name;
    if (option.takes_value())
        spec += "=";
    spec += "[" + escaped(brief(option.about)) + "]";
    if (option.takes_value())
        spec += ":" + escaped(option.value) + ":" + zsh_action(completed_value(option));
    // The whole spec is shell-quoted because it is pasted into generated shell source.
    return shell_quoted(spec);
}

}  // namespace

std::string zsh_completion(const std::vector<Command>& commands)
{
    std::string command_list, command_arms;
    for (const Command& command : commands) {
        // The summary is escaped so that a colon in it does not split the name:description pair
        // that _describe reads.
        command_list += "        " + shell_quoted(std::string(command.name) + ":" + escaped(command.summary)) + "\n";
        std::string specs = " \\\n                " + shell_quoted("(- *)--help[show the command's help]");
        for (const OptionSpec& option : command.options)
            specs += " \\\n                " + option_spec(option);
        const auto operands = completed_operands(command);
        // Operand specs are numbered from i + 1 because _arguments counts positions from 1; a
        // command with two operands gets specs "1:…" and "2:…".
        for (std::size_t i = 0; i < operands.size(); ++i)
            specs += " \\\n                " + shell_quoted(std::to_string(i + 1) + ":" + escaped(operands[i].name) +
                                                            ":" + zsh_action(operands[i]));
        // Each arm is selected by case $words[1], which holds the command name once '*::argument'
        // has narrowed words to the arguments after the global options.
        command_arms += std::string("            ") + command.name + ") _arguments" + specs + " ;;\n";
    }
    std::string global_specs;
    for (const OptionSpec& option : global_options())
        global_specs += "        " + option_spec(option, option.takes_value() ? "" : "(- *)") + " \\\n";
    // Before calling _arguments, the generated _keywright scans the words ahead of the command for
    // --store, so the key and value helpers query the same store the command will use.
    return "#compdef keywright\n"
           "# zsh completion for keywright (made by: keywright completion zsh)\n\n"
           R"zsh(# The word being completed as the command will get it, quotes taken off.
_keywright_typed() {
    case $compstate[quote] in
        \') REPLY=$PREFIX ;;
        \") REPLY=${(Q):-\"$PREFIX\"} ;;
        *) REPLY=${(Q)PREFIX} ;;
    esac
}

# The names that keywright __complete finds, from the store named on the
# line if any, in reply; zsh quotes them as it inserts them.
_keywright_names() {
    reply=(${(0)"$(keywright ${_keywright_store:+--store "$_keywright_store"} __complete -- "$@" 2>/dev/null)"})
}

# Key names end in a backslash, with no space after it: the path goes on.
_keywright_keys() {
    local REPLY
    local -a reply
    _keywright_typed
    _keywright_names keys "$REPLY"
    compadd -U -S '' -d reply -a reply
}

# The names of the values of the command's key, its first operand.
_keywright_values() {
    local REPLY
    local -a reply
    _keywright_typed
    _keywright_names values "${(Q)line[1]}" "$REPLY"
    compadd -U -d reply -a reply
}

_keywright() {
    local curcontext=$curcontext state line _keywright_store= i
    for ((i = 2; i < CURRENT; i++)); do
        case $words[i] in
            --store) _keywright_store=${(Q)words[i + 1]}; ((i++)) ;;
            --store=*) _keywright_store=${(Q)words[i]#--store=} ;;
            -*) ;;
            *) break ;;
        esac
    done
)zsh"
           "    local -a commands\n"
           "    commands=(\n" +
           command_list +
           "    )\n"
           "    _arguments -C \\\n" +
           global_specs +
           "        '1:command:->command' \\\n"
           "        '*::argument:->argument'\n"
           "    case $state in\n"
           "        command) _describe -t commands 'keywright command' commands ;;\n"
           "        argument)\n"
           "            curcontext=${curcontext%:*:*}:keywright-$words[1]:\n"
           "            case $words[1] in\n" +
           command_arms +
           "            esac ;;\n"
           "    esac\n"
           "}\n\n"
           "if [[ $funcstack[1] == _keywright ]]; then\n"
           "    _keywright \"$@\"\n"
           "else\n"
           "    compdef _keywright keywright\n"
           "fi\n";
}

}  // namespace keywright::tool
