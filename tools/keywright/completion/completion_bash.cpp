#include "completion/completion_scripts.h"

#include "cli/global_options.h"
#include "completion/completed.h"
#include "text/shell_quoted.h"

namespace keywright::tool {
namespace {

// How the script names what a word is: @file, @key, @any, or the choices.
std::string bash_kind(const Completed& completed)
{
    switch (completed.kind) {
    case Completed::Kind::file:
        return "@file";
    case Completed::Kind::key:
        return "@key";
    case Completed::Kind::choice:
        return completed.choices;
    case Completed::Kind::anything:
        break;
    }
    return "@any";
}

// "--a --b --help" for a command's options (the global ones for "").
std::string option_words(const std::vector<OptionSpec>& options, bool with_help)
{
    std::string words;
    for (const OptionSpec& option : options)
        words += std::string(words.empty() ? "" : " ") + "--" + option.name;
    if (with_help)
        words += std::string(words.empty() ? "" : " ") + "--help";
    return words;
}

// case arms: "COMMAND --option") REPLY=KIND ;; for each option that takes a value.
std::string value_arms(const std::string& command, const std::vector<OptionSpec>& options)
{
    std::string arms;
    for (const OptionSpec& option : options) {
        if (option.takes_value())
            arms += "        " + shell_quoted(command + " --" + option.name) +
                    ") REPLY=" + shell_quoted(bash_kind(completed_value(option))) + " ;;\n";
    }
    return arms;
}

}  // namespace

std::string bash_completion(const std::vector<Command>& commands)
{
    std::string command_words, option_arms, value_case = value_arms("", global_options()), operand_arms;
    for (const Command& command : commands) {
        command_words += std::string(command_words.empty() ? "" : " ") + command.name;
        option_arms += std::string("        ") + command.name +
                       ") REPLY=" + shell_quoted(option_words(command.options, true)) + " ;;\n";
        value_case += value_arms(command.name, command.options);
        const auto operands = completed_operands(command);
        for (std::size_t i = 0; i < operands.size(); ++i)
            operand_arms += "        " + shell_quoted(std::string(command.name) + " " + std::to_string(i)) +
                            ") REPLY=" + shell_quoted(bash_kind(operands[i])) + " ;;\n";
    }
    return "# bash completion for keywright (made by: keywright completion bash)\n\n"
           "_keywright_options() {\n"
           "    case $1 in\n" +
           option_arms + "        *) REPLY=" + shell_quoted(option_words(global_options(), false)) +
           " ;;\n"
           "    esac\n"
           "}\n\n"
           "# What the option $2 of the command $1 takes; false for a flag.\n"
           "_keywright_value() {\n"
           "    case \"$1 $2\" in\n" +
           value_case +
           "        *) return 1 ;;\n"
           "    esac\n"
           "}\n\n"
           "_keywright_operand() {\n"
           "    case \"$1 $2\" in\n" +
           operand_arms +
           "        *) REPLY=@any ;;\n"
           "    esac\n"
           "}\n\n"
           "_keywright_words() {\n"
           "    local word\n"
           "    COMPREPLY=()\n"
           "    case $1 in\n"
           "        @file) compopt -o filenames 2>/dev/null\n"
           "               while IFS= read -r word; do COMPREPLY+=(\"$word\"); done < <(compgen -f -- \"$2\") ;;\n"
           "        @key) COMPREPLY=($(compgen -W " +
           shell_quoted(root_words()) +
           " -- \"$2\")) ;;\n"
           "        @any) ;;\n"
           "        *) COMPREPLY=($(compgen -W \"$1\" -- \"$2\")) ;;\n"
           "    esac\n"
           "}\n\n"
           "_keywright() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} command= operands=0 i word REPLY\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=${COMP_WORDS[i]}\n"
           "        if [[ $word == --* ]]; then\n"
           "            if [[ $word != *=* ]] && _keywright_value \"$command\" \"$word\"; then\n"
           "                if ((i + 1 == COMP_CWORD)); then\n"
           "                    _keywright_words \"$REPLY\" \"$cur\"\n"
           "                    return\n"
           "                fi\n"
           "                ((i++))\n"
           "            fi\n"
           "        elif [[ -z $command ]]; then\n"
           "            command=$word\n"
           "        else\n"
           "            ((operands++))\n"
           "        fi\n"
           "    done\n"
           "    if [[ $cur == -* ]]; then\n"
           "        _keywright_options \"$command\"\n"
           "        _keywright_words \"$REPLY\" \"$cur\"\n"
           "    elif [[ -z $command ]]; then\n"
           "        _keywright_words " +
           shell_quoted(command_words) +
           " \"$cur\"\n"
           "    else\n"
           "        _keywright_operand \"$command\" \"$operands\"\n"
           "        _keywright_words \"$REPLY\" \"$cur\"\n"
           "    fi\n"
           "}\n\n"
           "complete -F _keywright keywright\n";
}

}  // namespace keywright::tool
