// keywright: query and edit the registry store from a terminal, and move keys
// in and out of .reg files.

#include "commands.h"

#include "posix/registry_store.h"
#include "standard_streams.h"

#include <cstdio>
#include <cstring>

namespace keywright::tool {
namespace {

constexpr const char* version = KEYWRIGHT_VERSION;

constexpr const char* key_help =
    "KEY is a root, long or short, and a path below it: HKEY_CURRENT_USER\\Software\\Example\n"
    "or HKCU\\Software\\Example. Roots: HKEY_CLASSES_ROOT (HKCR), HKEY_CURRENT_USER (HKCU),\n"
    "HKEY_LOCAL_MACHINE (HKLM), HKEY_USERS (HKU), HKEY_CURRENT_CONFIG (HKCC). Names are\n"
    "case-insensitive. Quote keys on the shell command line: the backslash is special there.\n";

}  // namespace

const std::vector<Command>& commands()
{
    static const std::vector<Command> all = {
        {"query", "show a key's values and subkeys",
         "usage: keywright query KEY [--value NAME | --default] [--recursive]\n\n"
         "Shows the values of KEY (name, type, data) and then the names of its subkeys.\n\n"
         "  --value NAME   show only the value NAME\n"
         "  --default      show only the key's default value, shown as (Default)\n"
         "  --recursive    show every key below KEY too, each with its values\n",
         query_command},
        {"add", "create a key, and set a value in it",
         "usage: keywright add KEY [--value NAME | --default] [--type TYPE] [--data DATA] [--force]\n\n"
         "Creates KEY and any missing keys above it; with --value or --default also sets a value.\n\n"
         "  --value NAME   the value to set\n"
         "  --default      set the key's default value\n"
         "  --type TYPE    REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
         "                 REG_BINARY or REG_NONE\n"
         "  --data DATA    text for REG_SZ and REG_EXPAND_SZ; strings separated by \\0 for\n"
         "                 REG_MULTI_SZ; a number (decimal, or hexadecimal after 0x) for REG_DWORD\n"
         "                 and REG_QWORD; hex digits (0a1b2c) for REG_BINARY and REG_NONE.\n"
         "                 Without --data: empty text, the number 0, or no bytes.\n"
         "  --force        overwrite the value if it exists (otherwise that is an error)\n",
         add_command},
        {"delete", "delete a value, all values, or a key with everything below it",
         "usage: keywright delete KEY [--value NAME | --default | --all-values] [--force]\n\n"
         "Without an option, deletes KEY and every key and value below it, after asking\n"
         "for confirmation on the terminal. When standard input is not a terminal it does\n"
         "not ask but refuses, unless --force is given. The deletion is all or nothing.\n\n"
         "  --value NAME   delete only the value NAME\n"
         "  --default      delete only the key's default value\n"
         "  --all-values   delete every value of KEY, keeping its subkeys\n"
         "  --force        delete a key tree without asking\n",
         delete_command},
        {"export", "write a key and everything below it to a .reg file",
         "usage: keywright export KEY FILE [--encoding utf-16|utf-8|regedit4] [--codepage N]\n\n"
         "Writes KEY, its values and every key below it to FILE (- for standard output)\n"
         "as a \"Windows Registry Editor Version 5.00\" file; KEY may be a whole root\n"
         "(keywright export HKCU backup.reg), and import brings it back.\n\n"
         "A regular FILE is replaced only once the new one is written whole and synced to\n"
         "disk; it keeps its permissions and owner, and a symbolic link to it stays a link.\n"
         "Anything else (a FIFO, a device, /dev/stdout) is written into directly, after\n"
         "the whole tree has been checked. Nothing is written when the tree holds what the\n"
         "file cannot: a key name with a line break, or a name or text that is not valid\n"
         "UTF-8 (or has no character in the code page); the error names the key and value.\n\n"
         "  --encoding utf-16   UTF-16LE with a byte-order mark, as Windows writes it (default)\n"
         "  --encoding utf-8    UTF-8 without a byte-order mark\n"
         "  --encoding regedit4 a \"REGEDIT4\" file in an ANSI code page\n"
         "  --codepage N        the code page of --encoding regedit4 (default 1252)\n",
         export_command},
        {"import", "apply a .reg file to the store",
         "usage: keywright import FILE [--codepage N]\n\n"
         "Applies FILE (- for standard input): a \"Windows Registry Editor Version 5.00\" file\n"
         "in UTF-16LE or UTF-8, or a \"REGEDIT4\" file in an ANSI code page. [KEY] creates a\n"
         "key (a whole root too, [HKEY_CURRENT_USER]), [-KEY] deletes it with everything\n"
         "below it, \"NAME\"=DATA and @=DATA set values, \"NAME\"=- deletes one; ; starts a\n"
         "comment. The whole file is checked first: if any line is wrong, nothing is\n"
         "changed and the error names the line. The changes are then applied as one: all\n"
         "of them or none.\n\n"
         "  --codepage N   the code page of a REGEDIT4 file's text (default 1252, Western\n"
         "                 European; 1250 Central European, 1251 Cyrillic, 932 Japanese, ...)\n",
         import_command},
    };
    return all;
}

namespace {

std::string usage_text()
{
    std::string text = "usage: keywright COMMAND [ARGUMENTS]\n"
                       "       keywright --help | --version\n\n"
                       "Queries and edits the registry store, and imports and exports .reg files.\n\n"
                       "Commands:\n";
    for (const Command& command : commands()) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-8s %s\n", command.name, command.summary);
        text += line;
    }
    return text + "\nRun 'keywright COMMAND --help' for a command's options, 'keywright --version'\n" +
           "for the version.\n\n" + key_help + "\nThe store is " + keywright::registry::default_store_path() +
           "\n(set KEYWRIGHT_REGISTRY to use another file). Exit status: 0 success, 1 failure,\n2 bad usage.\n";
}

const Command* find_command(const std::string& name)
{
    for (const Command& command : commands()) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

bool wants_help(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

void print_help(const Command* command)
{
    standard_output().write(command ? std::string(command->help) + "\n" + key_help : usage_text());
}

int run(const std::vector<std::string>& args)
{
    if (args.empty()) {
        write_standard_error(usage_text());
        return exit_usage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_help(args.size() > 1 ? find_command(args[1]) : nullptr);
        return exit_success;
    }
    if (args[0] == "--version") {
        standard_output().write(std::string("keywright ") + version + "\n");
        return exit_success;
    }
    const Command* command = find_command(args[0]);
    if (command == nullptr)
        throw UsageError("unknown command '" + args[0] + "' (see keywright --help)");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (wants_help(rest)) {
        print_help(command);
        return exit_success;
    }
    const std::string store = keywright::registry::default_store_path();
    if (keywright::registry::use_store(store) != ERROR_SUCCESS)
        throw Failure("registry store " + keywright::registry::store_error());
    // An upgrade of an older store may have had to rename names: say which, once.
    for (const std::string& note : keywright::registry::store_notes())
        write_standard_error("keywright: upgrading the registry store: " + note + "\n");
    return command->run(rest);
}

// Runs the command and ends standard output; the exit status.
int run_and_finish(const std::vector<std::string>& args)
{
    try {
        const int status = run(args);
        finish_standard_output();
        return status;
    } catch (const UsageError& e) {
        write_standard_error(std::string("keywright: ") + e.what() + "\n");
        return exit_usage;
    } catch (const std::exception& e) {  // Failure, or anything the work itself raised
        write_standard_error(std::string("keywright: ") + e.what() + "\n");
        return exit_failure;
    }
}

}  // namespace
}  // namespace keywright::tool

int main(int argc, char** argv)
{
    using namespace keywright::tool;
    guard_standard_descriptors();
    const int status = run_and_finish(std::vector<std::string>(argv + 1, argv + argc));
    try {
        finish_standard_output();  // what a failed command printed before it failed
    } catch (const Failure&) {
    }
    // A message that could not be shown still makes the run a failure.
    return status == exit_success && standard_error_failed() ? exit_failure : status;
}
