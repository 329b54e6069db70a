#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/standard_streams.h"
#include "keys/store_backup.h"
#include "keys/store_busy.h"
#include "keys/store_choice.h"
#include "posix/registry_store.h"
#include "text/printable.h"

namespace keywright::tool {
namespace {

[[noreturn]] void cannot(const std::string& what, const std::string& error)
{
    throw Failure("cannot " + what +
                  " the registry store: " + (store_stayed_busy() ? store_busy_reason() : printable(error)));
}

keywright::registry::StoreInfo info_of(const std::string& store)
{
    keywright::registry::StoreInfo info;
    std::string error;
    if (keywright::registry::store_info(store, info, error) != ERROR_SUCCESS)
        cannot("read", error);
    return info;
}

int info(const std::string& store)
{
    const auto info = info_of(store);
    standard_output().write("path:      " + info.path + "\n" +                         //
                            "size:      " + std::to_string(info.bytes) + " bytes\n" +  //
                            "layout:    " + std::to_string(info.layout) + "\n" +       //
                            "keys:      " + std::to_string(info.keys) + "\n" +         //
                            "values:    " + std::to_string(info.values) + "\n" +       //
                            "read-only: " + (info.read_only ? "yes" : "no") + "\n");
    return exit_success;
}

int check(const std::string& store)
{
    std::vector<std::string> problems;
    std::string error;
    if (keywright::registry::check_store(store, problems, error) != ERROR_SUCCESS)
        cannot("check", error);
    Output& out = standard_output();
    if (problems.empty()) {
        out.write(store + ": sound\n");
        return exit_success;
    }
    for (const std::string& problem : problems)
        out.write(store + ": " + printable(problem) + "\n");
    return exit_failure;
}

int compact(const std::string& store)
{
    info_of(store);  // refuses what is not a store before compaction is tried
    const auto before = keywright::registry::store_file_sizes(store);
    std::string error;
    if (keywright::registry::compact_store(store, error) != ERROR_SUCCESS)
        cannot("compact", error);
    const auto after = keywright::registry::store_file_sizes(store);
    // The file and its log apart: while others write, the log grows again at
    // once, and a total would hide what compaction did to the file.
    standard_output().write(store + ": " + std::to_string(before.file_bytes) + " bytes before, " +
                            std::to_string(after.file_bytes) +
                            " after; its write-ahead log: " + std::to_string(before.wal_bytes) + " bytes before, " +
                            std::to_string(after.wal_bytes) + " after\n");
    return exit_success;
}

int run(const Arguments& arguments)
{
    const auto& words = arguments.positional;
    const std::string task = words.empty() ? "" : words[0];
    const std::size_t operands = task == "backup" ? 2 : 1;
    if (task != "info" && task != "check" && task != "backup" && task != "compact")
        throw UsageError("store takes info, check, backup FILE or compact");
    if (words.size() != operands)
        throw UsageError(task == "backup" ? "store backup takes one file" : "store " + task + " takes no file");
    if (arguments.has("force") && task != "backup")
        throw UsageError("--force goes with store backup");
    if (task == "backup" && file_argument(words[1]) == "-")
        throw UsageError("store backup writes a file, which standard output cannot be");

    const std::string store = chosen_store();
    require_store(store);
    if (task == "info")
        return info(store);
    if (task == "check")
        return check(store);
    if (task == "compact")
        return compact(store);
    back_up_store(store, words[1], arguments.has("force"));
    return exit_success;
}

}  // namespace

Command store_command()
{
    return {"store",
            "look after the store file: info, check, backup, compact",
            "usage: keywright store info\n"
            "       keywright store check\n"
            "       keywright store backup FILE [--force]\n"
            "       keywright store compact\n\n"
            "Works on the store file itself (keywright --help names it; --store FILE before\n"
            "the command chooses another), while other processes go on using it; a store\n"
            "that is not there is not made.\n\n"
            "  info      its path, size in bytes (its write-ahead log included), layout\n"
            "            version, numbers of keys (the roots included) and values, and whether\n"
            "            it is read-only, a line each as NAME: VALUE\n"
            "  check     SQLite's integrity check and the store's own rules (every key below a\n"
            "            root, names and their folded forms in step, the standard keys present);\n"
            "            prints \"PATH: sound\" and exits 0, or a line for each fault and exits 1\n"
            "  backup    a consistent copy of the store as it stands at one moment, to FILE,\n"
            "            which then opens as a store (--store FILE); it is private to the user.\n"
            "            An existing FILE is refused unless --force is given: then it is\n"
            "            replaced whole once the copy is complete (a symbolic link stays, and its\n"
            "            target is replaced). FILE cannot be the store itself, nor one of the\n"
            "            files SQLite keeps beside it (-wal, -shm, -journal).\n"
            "  compact   folds the write-ahead log into the file and rebuilds it without free\n"
            "            space; prints the sizes of the file and of its log, before and after\n"
            "            each (others writing meanwhile grow the log again)\n",
            {
                {"force", nullptr, "replace FILE if it exists (store backup)"},
            },
            "info|check|backup|compact FILE",
            run,
            exit_failure,
            StoreUse::upkeep};
}

}  // namespace keywright::tool
