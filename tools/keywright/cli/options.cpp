/*
 * Reads a command's words against its option specs. split_option cuts "--name=value" apart,
 * find_option and find_short_option look the name up, and as_choice brings a value to its listed
 * spelling. parse_arguments builds Arguments from these, with its own messages for one-dash words,
 * global options placed after the command, and missing values.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace keywright::tool {

std::optional<std::string> Arguments::value(const std::string& name) const
{
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Returns the first option of that name as a pointer into options, so the vector must outlive the
// result.
const OptionSpec* find_option(const std::vector<OptionSpec>& options, std::string_view name)
{
    for (const auto& option : options) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

char short_name(std::string_view option)
{
    // Only these four long names have a letter; '\0' means none, and "-0" stands for --null.
    static constexpr std::pair<char, std::string_view> letters[] = {
        {'f', "force"},
        {'r', "recursive"},
        {'v', "value"},
        {'0', "null"},
    };
    for (const auto& [letter, name] : letters) {
        if (name == option)
            return letter;
    }
    return '\0';
}

OptionWord split_option(const std::string& word)
{
    OptionWord option;
    // Words of two characters or fewer are not options, so "--" itself and "-x" come back with
    // is_option false; "--a=b=c" gives name "a" and value "b=c".
    if (word.size() <= 2 || word.compare(0, 2, "--") != 0)
        return option;
    option.is_option = true;
    const auto equals = word.find('=');
    option.name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (equals != std::string::npos)
        option.value = word.substr(equals + 1);
    return option;
}

namespace {

// The option of `spec` that a one-letter word ("-f") stands for, or nullptr.
const OptionSpec* find_short_option(const std::vector<OptionSpec>& spec, const std::string& word)
{
    // A letter counts only for an option this command has, so a command without --force refuses
    // "-f".
    if (word.size() != 2 || word[0] != '-')
        return nullptr;
    for (const auto& option : spec) {
        if (short_name(option.name) == word[1])
            return &option;
    }
    return nullptr;
}

// A word with one dash that is no option of `spec`: most often a long option
// written with one dash.
[[noreturn]] void refuse_single_dash(const std::vector<OptionSpec>& spec, const std::string& word)
{
    // A long name written with one dash, such as "-force", is looked up as "--force", and the
    // message points to the two-dash spelling when the command has that option.
    const OptionWord as_long = split_option("-" + word);
    if (find_option(spec, as_long.name) != nullptr)
        throw UsageError("unknown option " + word + " (long options begin with two dashes: -" + word + ")");
    throw UsageError("unknown option " + word + " (an argument that begins with - goes after --)");
}

// `value` as one of the option's choices is spelt, when it is one of them
// but for case; else as it is.
std::string as_choice(const OptionSpec& option, const std::string& value)
{
    if (option.choices == nullptr)
        return value;
    const auto same_but_case = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    std::string_view choices = option.choices;
    while (!choices.empty()) {
        // Walks the space-separated choices: with choices "text json jsonl", "JSON" becomes
        // "json", while "xml" comes back unchanged.
        const std::string_view choice = choices.substr(0, choices.find(' '));
        if (same_but_case(choice, value))
            return std::string(choice);
        // min keeps the last choice, which has no space after it, from removing past the end.
        choices.remove_prefix(std::min(choices.size(), choice.size() + 1));
    }
    return value;
}

// True when `word` is one of the command's own options, which a missing
// value would otherwise take as the value.
bool is_option_of(const std::vector<OptionSpec>& spec, const std::string& word)
{
    const OptionWord option = split_option(word);
    return option.is_option && find_option(spec, option.name) != nullptr;
}

}  // namespace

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
        OptionWord word = split_option(arg);
        // One-dash words longer than one character go to the short options; a lone "-" stays
        // positional.
        const bool single_dash = !word.is_option && arg.size() > 1 && arg[0] == '-';
        if (options_ended || (!word.is_option && !single_dash)) {
            parsed.positional.push_back(arg);
            continue;
        }
        const OptionSpec* option = nullptr;
        std::string shown = arg;  // the option as given, for messages
        if (single_dash) {
            option = find_short_option(spec, arg);
            if (option == nullptr)
                refuse_single_dash(spec, arg);
            // The flag or value is stored under the long name, so "-f" and "--force" read the same
            // through has, while messages still show the word as given.
            word.name = option->name;
        } else {
            option = find_option(spec, word.name);
            shown = "--" + word.name;
        }
        const std::string& name = word.name;
        if (option == nullptr && name == "store")
            throw UsageError("--store goes before the command: keywright --store PATH COMMAND ...");
        if (option == nullptr && name == "machine-store")
            throw UsageError("--machine-store goes before the command: keywright --machine-store PATH COMMAND ...");
        if (option == nullptr && name == "wait")
            throw UsageError("--wait goes before the command: keywright --wait SECONDS COMMAND ...");
        if (option == nullptr)
            throw UsageError("unknown option " + shown);
        if (!option->takes_value()) {
            if (word.value)
                throw UsageError(shown + " takes no value");
            parsed.flags.insert(name);
        } else if (word.value) {
            parsed.values[name] = as_choice(*option, *word.value);
        } else if (i + 1 < args.size() && !is_option_of(spec, args[i + 1])) {
            parsed.values[name] = as_choice(*option, args[++i]);
        } else {
            // The message names what the option takes and the word it stood before, or says the
            // value is missing after it when the option ends the line.
            throw UsageError(shown + " needs a value (" + option->value +
                             (i + 1 < args.size() ? ") before " + args[i + 1] : ") after it"));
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
