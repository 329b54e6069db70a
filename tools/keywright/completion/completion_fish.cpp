/*
 * Builds the fish completion script for keywright as text. One complete line is made for each
 * global option, each command name, each command option, and each operand whose kind is not
 * anything. Each line is conditioned on helper functions that scan the command line through
 * commandline. __keywright_scan gives the command word, the number of operands before the cursor,
 * and the first operand. Key and value names come from running keywright __complete with any
 * --store found on the line.
 */
#include "completion/completion_scripts.h"

#include "cli/global_options.h"
#include "completion/completed.h"

namespace keywright::tool {
namespace {

// `text` in single quotes for fish, where \ and ' are escaped inside them.
std::string fish_quoted(std::string_view text)
{
    // For example, it's becomes 'it\'s', and a backslash becomes two.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The complete arguments that offer what `completed` is.
std::string fish_offer(const Completed& completed)
{
    switch (completed.kind) {
    case Completed::Kind::file:
        // -F lets fish offer files even though the script turns file completion off for keywright
        // as a whole.
        return " -F";
    case Completed::Kind::key:
        return " -a '(__keywright_keys)'";
    case Completed::Kind::value_name:
        return " -a '(__keywright_values)'";
    case Completed::Kind::choice:
        return " -a " + fish_quoted(completed.choices);
    case Completed::Kind::anything:
        break;
    }
    // The anything kind adds no arguments, so with the script's closing "complete -c keywright
    // -f", nothing is offered for it.
    return "";
}

// A complete line for an option of `command` ("" for the global ones).
std::string option_line(const std::string& command, const OptionSpec& option)
{
    // Global options are offered only while no command word has been seen, which is operand 1 of
    // ''.
    const std::string condition = command.empty() ? "__keywright_at_operand '' 1" : "__keywright_command_is " + command;
    // --help goes with any command, and before one.
    std::string line = "complete -c keywright" +
                       (std::string_view(option.name) == "help" ? "" : " -n " + fish_quoted(condition)) + " -l " +
                       option.name;
    if (option.takes_value()) {
        const Completed value = completed_value(option);
        // A file value gets -r, which needs a value and still allows files. Any other value gets
        // -x, which needs a value and offers no files.
        line += (value.kind == Completed::Kind::file ? " -r" : " -x") + fish_offer(value);
    }
    // The description is the option's help text up to its first colon or line break.
    return line + " -d " + fish_quoted(brief(option.about)) + "\n";
}

// case arms for __keywright_takes_value: 'COMMAND --option' for each option with a value.
std::string value_cases(const std::string& command, const std::vector<OptionSpec>& options)
{
    // For example, options format and value of watch give " 'watch --format' 'watch --value'". For
    // "" the patterns start with a space, matching "$command $option" before a command word.
    std::string cases;
    for (const OptionSpec& option : options) {
        if (option.takes_value())
            cases += " " + fish_quoted(command + " --" + option.name);
    }
    return cases;
}

}  // namespace

std::string fish_completion(const std::vector<Command>& commands)
{
    std::string value_case = value_cases("", global_options()), lines;
    for (const OptionSpec& option : global_options())
        lines += option_line("", option);
    for (const Command& command : commands) {
        value_case += value_cases(command.name, command.options);
        // Command names are offered only as the first word after keywright.
        lines += "complete -c keywright -n " + fish_quoted("__keywright_at_operand '' 1") + " -a " + command.name +
                 " -d " + fish_quoted(command.summary) + "\n";
        for (const OptionSpec& option : command.options)
            lines += option_line(command.name, option);
        const auto operands = completed_operands(command);
        for (std::size_t i = 0; i < operands.size(); ++i) {
            // Operands of the anything kind get no line. The index is i+1 because
            // __keywright_at_operand compares the operand count plus 1, counting from 1.
            if (operands[i].kind != Completed::Kind::anything)
                lines +=
                    "complete -c keywright -n " +
                    fish_quoted("__keywright_at_operand " + std::string(command.name) + " " + std::to_string(i + 1)) +
                    fish_offer(operands[i]) + "\n";
        }
    }
    // __keywright_scan skips the word after an option that takes a value, but not after
    // --option=value. The first non-option word is taken as the command, and the words after it
    // are counted as operands. It prints three lines, which callers index as (__keywright_scan)[1]
    // to [3].
    return "# fish completion for keywright (made by: keywright completion fish)\n\n"
           "function __keywright_takes_value --argument-names command option\n"
           "    switch \"$command $option\"\n"
           "        case" +
           value_case +
           "\n"
           "            return 0\n"
           "    end\n"
           "    return 1\n"
           "end\n\n"
           "# The command word, how many operands follow it before the word being completed,\n"
           "# and the first of them.\n"
           "function __keywright_scan\n"
           "    set -l command ''\n"
           "    set -l count 0\n"
           "    set -l first ''\n"
           "    set -l skip 0\n"
           "    set -l tokens (commandline -opc)\n"
           "    set -e tokens[1]\n"
           "    for token in $tokens\n"
           "        if test $skip = 1\n"
           "            set skip 0\n"
           "        else if string match -q -- '--*' $token\n"
           "            if not string match -q -- '*=*' $token; and __keywright_takes_value \"$command\" $token\n"
           "                set skip 1\n"
           "            end\n"
           "        else if test -z \"$command\"\n"
           "            set command $token\n"
           "        else\n"
           "            test $count = 0; and set first $token\n"
           "            set count (math $count + 1)\n"
           "        end\n"
           "    end\n"
           "    echo $command\n"
           "    echo $count\n"
           "    echo $first\n"
           "end\n\n"
           R"fish(# The store named on the line, as keywright's words: --store FILE, or nothing.
function __keywright_store
    set -l tokens (commandline -opc)
    set -e tokens[1]
    while set -q tokens[1]
        switch $tokens[1]
            case --store
                set -q tokens[2]; and printf '%s\n' --store $tokens[2]
                return
            case '--store=*'
                printf '%s\n' --store (string sub -s 9 -- $tokens[1])
                return
            case '--*'
                set -e tokens[1]
            case '*'
                return
        end
    end
end

# The names that keywright __complete finds, one a line.
function __keywright_names
    keywright (__keywright_store) __complete -- $argv 2>/dev/null | string split0
end

# Key names end in a backslash. After a single one fish would add a space, so
# a lone key comes with its subkeys, and fish inserts only what they share.
function __keywright_keys
    set -l names (__keywright_names keys "$(string unescape -- (commandline -ct))")
    if test (count $names) = 1
        set -a names (__keywright_names keys $names[1])
    end
    printf '%s\n' $names
end

# The names of the values of the command's key, its first operand.
function __keywright_values
    __keywright_names values (__keywright_scan)[3] "$(string unescape -- (commandline -ct))"
end

)fish"
           "function __keywright_command_is --argument-names name\n"
           "    test (__keywright_scan)[1] = \"$name\"\n"
           "end\n\n"
           "# True when the word being completed is operand INDEX (from 1) of COMMAND;\n"
           "# the command itself is operand 1 of ''.\n"
           "function __keywright_at_operand --argument-names name index\n"
           "    set -l scan (__keywright_scan)\n"
           "    if test -z \"$name\"\n"
           "        test -z \"$scan[1]\"\n"
           "    else\n"
           "        test \"$scan[1]\" = \"$name\"; and test (math $scan[2] + 1) = $index\n"
           "    end\n"
           "end\n\n"
           "complete -c keywright -f\n" +
           lines;
}

}  // namespace keywright::tool
