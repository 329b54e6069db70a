/*
 * Turns option specs and the operand words of a command's usage into Completed records, which the
 * bash and fish script generators read to decide what to offer for each word.
 */
#include "completion/completed.h"

namespace keywright::tool {

Completed completed_value(const OptionSpec& option)
{
    // An option's choices take precedence over its FILE and value-name cases.
    if (option.choices != nullptr)
        return {Completed::Kind::choice, option.choices, option.value};
    if (option.takes_value() && std::string_view(option.value) == "FILE")
        return {Completed::Kind::file, "", option.value};
    if (option.takes_value() && std::string_view(option.name) == "value")
        return {Completed::Kind::value_name, "", option.value};
    // A flag, which takes no value, gets an empty name.
    return {Completed::Kind::anything, "", option.takes_value() ? option.value : ""};
}

std::vector<Completed> completed_operands(const Command& command)
{
    std::vector<Completed> operands;
    std::string_view rest = command.operands;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const std::string word(rest.substr(0, space));
        // When the last word has no space after it, find returns npos and the whole rest is
        // consumed, which ends the loop. For example, "KEY KEY" gives two key operands.
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        Completed operand{Completed::Kind::anything, "", word};
        if (word == "KEY") {
            operand.kind = Completed::Kind::key;
        } else if (word == "FILE") {
            operand.kind = Completed::Kind::file;
        } else if (word.find('|') != std::string::npos) {
            operand.kind = Completed::Kind::choice;
            // For example, a word such as "a|b" becomes the choices "a b".
            operand.choices = word;
            for (char& c : operand.choices)
                c = c == '|' ? ' ' : c;
        }
        operands.push_back(std::move(operand));
    }
    return operands;
}

std::string brief(std::string_view about)
{
    // When there is no colon or line break, find_first_of returns npos and the whole text is kept.
    return std::string(about.substr(0, about.find_first_of(":\n")));
}

}  // namespace keywright::tool
