/*
 * Builds the help texts from the command table and the global options. option_label names each
 * option, options_text lays the options out in two columns, and overview_help and command_help add
 * the fixed texts on keys, stores and exit statuses.
 */
#include "cli/help_text.h"

#include "cli/global_options.h"

#include <algorithm>
#include <cstdio>

namespace keywright::tool {
namespace {

// Appended to the overview and to the help of every command whose operands name KEY.
constexpr const char* key_help =
    "KEY is a root, long or short, and a path below it: HKEY_CURRENT_USER\\Software\\Example\n"
    "or HKCU\\Software\\Example. Roots: HKEY_CLASSES_ROOT (HKCR), HKEY_CURRENT_USER (HKCU),\n"
    "HKEY_LOCAL_MACHINE (HKLM), HKEY_USERS (HKU), HKEY_CURRENT_CONFIG (HKCC). Names are\n"
    "case-insensitive. Quote keys on the shell command line: the backslash is special there.\n";

// "-f, --force", or "--all-values", which `pad` puts in line with the others
// ("    --all-values").
std::string option_label(const OptionSpec& option, bool pad)
{
    const char letter = short_name(option.name);
    // An option with a short letter reads "-f, --force"; with pad, the others get four spaces, the
    // width of "-f, ", so their "--" lines up.
    std::string label = letter != '\0' ? std::string("-") + letter + ", --" : pad ? "    --" : "--";
    label += option.name;
    if (option.takes_value())
        label.append(" ").append(option.value);
    return label;
}

// "  --name VALUE   about", the abouts in one column; an about's further
// lines start in that column too.
std::string options_text(const std::vector<OptionSpec>& options)
{
    // Padding is used only when some option in this list has a short letter; otherwise every label
    // starts at "--".
    const bool pad = std::any_of(options.begin(), options.end(),
                                 [](const OptionSpec& option) { return short_name(option.name) != '\0'; });
    std::size_t width = 0;
    for (const OptionSpec& option : options)
        width = std::max(width, option_label(option, pad).size());
    std::string text;
    for (const OptionSpec& option : options) {
        std::string label = option_label(option, pad);
        // Example: labels "-f, --force" (11) and "    --all-values" (16) give width 16; with the
        // two leading spaces and the three-space gap, the abouts start at column 21, which is
        // width + 5.
        label.resize(width, ' ');
        std::string_view about = option.about;
        text += "  " + label + "   ";
        // Each line break in an about ends the line and indents the next one by width + 5, so the
        // further lines start under the first.
        for (auto line_end = about.find('\n'); line_end != std::string_view::npos; line_end = about.find('\n')) {
            text.append(about.substr(0, line_end)).append("\n").append(width + 5, ' ');
            about.remove_prefix(line_end + 1);
        }
        text.append(about).append("\n");
    }
    return text;
}

}  // namespace

std::string overview_help(const std::vector<Command>& commands, const std::string& store,
                          const std::string& machine_store)
{
    std::string text = "usage: keywright [--store FILE] [--machine-store FILE] [--wait SECONDS] COMMAND\n"
                       "                 [ARGUMENTS]\n"
                       "       keywright --help | --version\n\n"
                       "Queries and edits the registry store, compares, copies and searches keys,\n"
                       "imports and exports .reg files, and looks after the store files.\n\n"
                       "Commands:\n";
    for (const Command& command : commands) {
        char line[160];
        // %-11s pads each command name to eleven characters so the summaries form a column; a
        // longer name pushes its summary to the right.
        std::snprintf(line, sizeof line, "  %-11s %s\n", command.name, command.summary);
        text += line;
    }
    text += "\nOptions (before the command):\n" + options_text(global_options());
    text += "\nRun 'keywright COMMAND --help' for a command's options.\n\n";
    text += key_help;
    text += "\nThe store is " + store +
            "\n(--store FILE, or KEYWRIGHT_REGISTRY=FILE, uses another file; a command that only\n"
            "reads opens it for reading only, and refuses one that does not exist rather than\n"
            "make it; no command makes a store in a file that is there, empty or not). While\n"
            "another process writes to the store, a command waits for it, up to 30 seconds\n"
            "(--wait SECONDS, or KEYWRIGHT_WAIT=SECONDS, sets how long), and then fails saying\n"
            "that the store is busy.\n"
            "HKEY_LOCAL_MACHINE, and HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG below it, are in\n"
            "the machine store " +
            machine_store +
            " once it exists, for every user\n"
            "(--machine-store FILE, or KEYWRIGHT_MACHINE_REGISTRY=FILE, names another; until\n"
            "then they are in the store above). Installing the Debian package makes it, or\n"
            "keywright store init --machine does, run as root; whoever made it owns it and\n"
            "alone writes it; others read it, and a command that writes there fails with\n"
            "access denied.\n"
            "Exit status: 0 success, 1 failure, 2 bad usage; compare and find answer with 0\n"
            "and 1, and fail with 2.\n";
    return text;
}

std::string command_help(const Command& command)
{
    std::string text = command.help;
    if (!command.options.empty())
        text += "\n" + options_text(command.options);
    // Only commands whose operands contain "KEY" get the key text; the options come first, after a
    // blank line, and are left out for a command that has none.
    if (std::string_view(command.operands).find("KEY") != std::string_view::npos)
        text += std::string("\n") + key_help;
    return text;
}

}  // namespace keywright::tool
