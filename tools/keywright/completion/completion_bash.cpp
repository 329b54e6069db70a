/*
 * Builds the bash completion script for keywright as text. Case arms are made from the commands:
 * each command's option words, what each value-taking option takes, and what each operand position
 * takes. These arms are spliced into fixed shell functions. _keywright scans the words before the
 * cursor for the command, the operand count, the --store value and the first operand. It then
 * hands a kind token to _keywright_words: @file, @key, @value, @any, or a list of choices. Key and
 * value names come from running keywright __complete.
 */
#include "completion/completion_scripts.h"

#include "cli/global_options.h"
#include "completion/completed.h"
#include "text/shell_quoted.h"

namespace keywright::tool {
namespace {

// How the script names what a word is: @file, @key, @any, or the choices.
std::string bash_kind(const Completed& completed)
{
    // Each kind maps to the token that the case in _keywright_words switches on. value_name gives
    // @value, which completes the names of the first operand's values.
    switch (completed.kind) {
    case Completed::Kind::file:
        return "@file";
    case Completed::Kind::key:
        return "@key";
    case Completed::Kind::value_name:
        return "@value";
    case Completed::Kind::choice:
        // The choices are returned as they are, space-separated, and become the word list for
        // compgen -W.
        return completed.choices;
    case Completed::Kind::anything:
        break;
    }
    return "@any";
}

// "--a --b --help" for a command's options (the global ones for "").
std::string option_words(const std::vector<OptionSpec>& options, bool with_help)
{
    // For example, options a and b with with_help give "--a --b --help".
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
    // Only options that take a value get an arm, so _keywright_value fails for flags and the scan
    // does not skip the word after them. With command "" the pattern starts with a space, which
    // matches "$1 $2" while no command word has been seen.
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
    // The global options' arms come first, so options written before the command word are
    // recognised too.
    std::string command_words, option_arms, value_case = value_arms("", global_options()), operand_arms;
    for (const Command& command : commands) {
        command_words += std::string(command_words.empty() ? "" : " ") + command.name;
        // The default arm of _keywright_options gives the global options without --help; it is
        // also the one used before any command word.
        option_arms += std::string("        ") + command.name +
                       ") REPLY=" + shell_quoted(option_words(command.options, true)) + " ;;\n";
        value_case += value_arms(command.name, command.options);
        const auto operands = completed_operands(command);
        // Operand arms are keyed "COMMAND INDEX" with the index counted from 0, matching the
        // operands counter in _keywright. For example, "watch 0" gives @key.
        for (std::size_t i = 0; i < operands.size(); ++i)
            operand_arms += "        " + shell_quoted(std::string(command.name) + " " + std::to_string(i)) +
                            ") REPLY=" + shell_quoted(bash_kind(operands[i])) + " ;;\n";
    }
    // In _keywright, an option that takes a value also swallows its value word. When bash splits
    // the value off with "=", the "=" word is skipped as well. If the cursor is on the value, the
    // value is completed at once. A --store given before the command is recorded, and the first
    // operand is recorded as the key, so that later @key and @value completions read the right
    // store and key.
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
           R"bash(# The word as the command will get it: its quotes and backslashes taken off.
_keywright_unquoted() {
    local word=$1 quote= c i
    REPLY=
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else REPLY+=$c; fi
        elif [[ $c == '\' && ( -z $quote || ${word:i+1:1} == [\\\"\$\`] ) ]]; then
            ((i++))
            REPLY+=${word:i:1}
        elif [[ -z $quote && ( $c == "'" || $c == '"' ) ]]; then
            quote=$c
        elif [[ $quote == '"' && $c == '"' ]]; then
            quote=
        else
            REPLY+=$c
        fi
    done
}

# Adds to COMPREPLY the names that keywright __complete finds (the store
# named on the line, if any, read), quoted by bash as file names are.
_keywright_names() {
    local name
    compopt -o filenames 2>/dev/null
    while IFS= read -r -d '' name; do
        COMPREPLY+=("$name")
    done < <(keywright ${store:+--store "$store"} __complete -- "$@" 2>/dev/null)
}

_keywright_words() {
    local word
    COMPREPLY=()
    case $1 in
        @file) compopt -o filenames 2>/dev/null
               while IFS= read -r word; do COMPREPLY+=("$word"); done < <(compgen -f -- "$2") ;;
        @key) _keywright_unquoted "$2"
              _keywright_names keys "$REPLY"
              compopt -o nospace 2>/dev/null ;;
        @value) _keywright_unquoted "$2"
                _keywright_names values "$key" "$REPLY" ;;
        @any) ;;
        *) COMPREPLY=($(compgen -W "$1" -- "$2")) ;;
    esac
}

# The store (--store) and the key (the first operand) are read from the line
# for the names that come from the store.
_keywright() {
    local cur=${COMP_WORDS[COMP_CWORD]} command= operands=0 store= key= i word REPLY
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == --* ]]; then
            if [[ $word != *=* ]] && _keywright_value "$command" "$word"; then
                # bash makes --option=value three words, the = one of them.
                if [[ ${COMP_WORDS[i + 1]} == = ]] && ((i + 2 <= COMP_CWORD)); then
                    ((i++))
                fi
                if ((i + 1 == COMP_CWORD)); then
                    _keywright_words "$REPLY" "$cur"
                    return
                fi
                ((i++))
                if [[ -z $command && $word == --store ]]; then
                    _keywright_unquoted "${COMP_WORDS[i]}"
                    store=$REPLY
                fi
            fi
        elif [[ -z $command ]]; then
            command=$word
        else
            if ((operands == 0)); then
                _keywright_unquoted "$word"
                key=$REPLY
            fi
            ((operands++))
        fi
    done
    if [[ $cur == -* ]]; then
        _keywright_options "$command"
        _keywright_words "$REPLY" "$cur"
    elif [[ -z $command ]]; then
        _keywright_words )bash" +
           shell_quoted(command_words) +
           R"bash( "$cur"
    else
        _keywright_operand "$command" "$operands"
        _keywright_words "$REPLY" "$cur"
    fi
}

)bash"
           "complete -F _keywright keywright\n";
}

}  // namespace keywright::tool
