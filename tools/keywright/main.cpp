// keywright: query and edit the registry store from a terminal, and move keys
// in and out of .reg files.

#include "commands.h"

#include "posix/registry_store.h"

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
         "                 Without --data the value is empty (text) or zero-length.\n"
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
         "usage: keywright export KEY FILE [--encoding utf-16|utf-8]\n\n"
         "Writes KEY, its values and every key below it to FILE (- for standard output)\n"
         "as a \"Windows Registry Editor Version 5.00\" file. The file is replaced only once\n"
         "it has been written whole.\n\n"
         "  --encoding utf-16   UTF-16LE with a byte-order mark, as Windows writes it (default)\n"
         "  --encoding utf-8    UTF-8 without a byte-order mark\n",
         export_command},
        {"import", "apply a .reg file to the store",
         "usage: keywright import FILE\n\n"
         "Applies FILE (- for standard input): a \"Windows Registry Editor Version 5.00\" file\n"
         "in UTF-16LE or UTF-8, or a \"REGEDIT4\" file. [KEY] creates a key, [-KEY] deletes it\n"
         "with everything below it, \"NAME\"=DATA and @=DATA set values, \"NAME\"=- deletes one.\n"
         "The whole file is checked first: if any line is wrong, nothing is changed and the\n"
         "error names the line. The changes are then applied as one: all of them or none.\n",
         import_command},
    };
    return all;
}

namespace {

void print_usage(std::FILE* out)
{
    std::fprintf(out, "usage: keywright COMMAND [ARGUMENTS]\n\n"
                      "Queries and edits the registry store, and imports and exports .reg files.\n\n"
                      "Commands:\n");
    for (const Command& command : commands())
        std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
    std::fprintf(out,
                 "\nRun 'keywright COMMAND --help' for a command's options.\n\n%s\n"
                 "The store is %s\n"
                 "(set KEYWRIGHT_REGISTRY to use another file). Exit status: 0 success, 1 failure,\n"
                 "2 bad usage.\n",
                 key_help, keywright::registry::default_store_path().c_str());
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

int run(const std::vector<std::string>& args)
{
    if (args.empty()) {
        print_usage(stderr);
        return exit_usage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        const Command* command = args.size() > 1 ? find_command(args[1]) : nullptr;
        if (command)
            std::printf("%s\n%s", command->help, key_help);
        else
            print_usage(stdout);
        return exit_success;
    }
    if (args[0] == "--version") {
        std::printf("keywright %s\n", version);
        return exit_success;
    }
    const Command* command = find_command(args[0]);
    if (command == nullptr)
        throw UsageError("unknown command '" + args[0] + "' (see keywright --help)");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (wants_help(rest)) {
        std::printf("%s\n%s", command->help, key_help);
        return exit_success;
    }
    const std::string store = keywright::registry::default_store_path();
    if (keywright::registry::use_store(store) != ERROR_SUCCESS)
        throw Failure("registry store " + keywright::registry::store_error());
    return command->run(rest);
}

}  // namespace
}  // namespace keywright::tool

int main(int argc, char** argv)
{
    using namespace keywright::tool;
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "keywright: %s\n", e.what());
        return exit_usage;
    } catch (const std::exception& e) {  // Failure, or anything the work itself raised
        std::fprintf(stderr, "keywright: %s\n", e.what());
        return exit_failure;
    }
}
