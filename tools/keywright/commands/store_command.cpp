/*
 * Runs the "store" command's maintenance tasks on the store files: info, check, backup, compact,
 * init --machine and move-machine-keys. run checks the words and flags, then picks the store: the
 * machine store under --machine, else the user's. It refuses a machine store that
 * untrusted_machine_store names a reason against, requires the store to exist, and hands off to
 * one helper per task. init is handled before any store is required, since it is what makes the
 * machine store. Failures are raised as Failure through cannot(), which reports the busy reason
 * instead of the store's own error when store_stayed_busy() says so.
 */
#include "commands/arguments.h"
#include "commands/commands.h"
#include "common/store_variable.h"
#include "files/standard_streams.h"
#include "keys/machine_keys_move.h"
#include "keys/store_backup.h"
#include "keys/store_busy.h"
#include "keys/store_choice.h"
#include "posix/registry_store.h"
#include "text/printable.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace keywright::tool {
namespace {

namespace fs = std::filesystem;

// Raises a Failure of the form "cannot WHAT the registry store: REASON". REASON is
// store_busy_reason() when store_stayed_busy() holds, else the printable form of the store's error
// text.
[[noreturn]] void cannot(const std::string& what, const std::string& error)
{
    throw Failure("cannot " + what +
                  " the registry store: " + (store_stayed_busy() ? store_busy_reason() : printable(error)));
}

// Any status other than ERROR_SUCCESS raises Failure through cannot("read"), so callers either get
// a filled StoreInfo or the command stops. compact also calls it just to reject a file that is not
// a store.
keywright::registry::StoreInfo info_of(const std::string& store)
{
    keywright::registry::StoreInfo info;
    std::string error;
    if (keywright::registry::store_info(store, info, error) != ERROR_SUCCESS)
        cannot("read", error);
    return info;
}

// The lines of store info for one store, `role` first (which store it is, and
// the roots it holds).
std::string info_lines(const std::string& store, const std::string& role)
{
    // Each label is padded to eleven characters so that every value starts in the same column,
    // with one line per field ending in a newline.
    const auto info = info_of(store);
    return "store:     " + role + "\n" +                              //
           "path:      " + info.path + "\n" +                         //
           "size:      " + std::to_string(info.bytes) + " bytes\n" +  //
           "layout:    " + std::to_string(info.layout) + "\n" +       //
           "keys:      " + std::to_string(info.keys) + "\n" +         //
           "values:    " + std::to_string(info.values) + "\n" +       //
           "read-only: " + (info.read_only ? "yes" : "no") + "\n";
}

// Shared by info() and by run() for "info --machine", so both describe the machine store with the
// same role line.
constexpr const char* machine_role = "machine (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG)";

// The user's store, and the machine store where it exists.
int info(const std::string& store, const std::string& machine)
{
    // There are three cases. With no machine store file, the user's store is described as holding
    // every root, and one line gives the path where the machine store would be. With an untrusted
    // machine store, the user's store holds only the user roots and the reason is printed instead
    // of reading the machine store. Otherwise both stores are described.
    if (!store_exists(machine)) {
        standard_output().write(info_lines(store, "user (every root)") + "store:     machine, none at " + machine +
                                "\n");
    } else if (const std::string why = keywright::registry::untrusted_machine_store(machine); !why.empty()) {
        standard_output().write(info_lines(store, "user (HKEY_CURRENT_USER, HKEY_USERS)") +
                                "store:     machine, not used: " + printable(why) + "\n");
    } else {
        standard_output().write(info_lines(store, "user (HKEY_CURRENT_USER, HKEY_USERS)") +
                                info_lines(machine, machine_role));
    }
    return exit_success;
}

// Checks one store; false when it has faults, each written on a line that
// starts with `label`.
bool check_one(const std::string& store, const std::string& label)
{
    // check_store fills problems with one text per fault. An empty list after success means the
    // store is sound.
    std::vector<std::string> problems;
    std::string error;
    if (keywright::registry::check_store(store, problems, error) != ERROR_SUCCESS)
        cannot("check", error);
    Output& out = standard_output();
    if (problems.empty())
        out.write(label + ": sound\n");
    for (const std::string& problem : problems)
        out.write(label + ": " + printable(problem) + "\n");
    return problems.empty();
}

// The user's store, and the machine store where it exists.
int check(const std::string& store, const std::string& machine)
{
    // The user's store is labelled by its own path. Its result decides the exit when there is no
    // machine store file.
    bool sound = check_one(store, store);
    if (!store_exists(machine))
        return sound ? exit_success : exit_failure;
    // An untrusted machine store is not opened at all. Its reason is printed and the overall
    // result becomes failure.
    if (const std::string why = keywright::registry::untrusted_machine_store(machine); !why.empty()) {
        standard_output().write(printable(why) + "\n");
        sound = false;
    } else {
        // check_one comes first in the expression so that the machine store is still checked and
        // its faults printed when the user's store already failed; with sound first, && would skip
        // the call.
        sound = check_one(machine, machine + " (machine store)") && sound;
    }
    return sound ? exit_success : exit_failure;
}

// Appends "s" unless the count is exactly one. For example, counted(0, "key") gives "0 keys" and
// counted(1, "value") gives "1 value".
std::string counted(std::size_t count, const std::string& thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

int move_into_machine_store(const std::string& store, const std::string& machine)
{
    const MovedKeys moved = move_machine_keys(store, machine);
    // Both counts at zero means move_machine_keys found nothing of the user's own below
    // HKEY_LOCAL_MACHINE, which is reported as a message rather than as a failure.
    if (moved.keys == 0 && moved.values == 0)
        standard_output().write("nothing to move: " + store + " holds no keys of its own below HKEY_LOCAL_MACHINE\n");
    else
        standard_output().write("moved " + counted(moved.keys, "key") + " and " + counted(moved.values, "value") +
                                " below HKEY_LOCAL_MACHINE from " + store + " into " + machine + "\n");
    return exit_success;
}

// The first directory on the way to `file` that other users may not enter
// (empty when they may enter each): they cannot read a store behind it.
std::string first_closed_directory(const std::string& file)
{
    // Walks upward starting at the file's directory and returns the first one whose mode lacks the
    // execute bit for others. A directory that stat cannot read counts as open and the walk goes
    // on. For example, with /srv at mode 0750 and /srv/kw at mode 0755, the path /srv/kw/m.db
    // yields "/srv".
    for (fs::path dir = fs::path(file).parent_path();; dir = dir.parent_path()) {
        struct stat info {};
        if (::stat(dir.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
            return dir.string();
        // Stops after checking the root, or when a relative path runs out of parents and becomes
        // empty.
        if (dir == dir.root_path() || dir.empty())
            return {};
    }
}

int init_machine(const std::string& machine)
{
    // An empty variable is most likely one set from a name that was not: it
    // makes no machine store at the default path, as an unset one would.
    if (const char* named = std::getenv(machine_store_variable);
        named != nullptr && *named == '\0' && !machine_store_was_chosen())
        throw Failure(std::string(machine_store_variable) +
                      " is set but empty: set it to the file to make, or unset it to make the machine store at " +
                      keywright::registry::default_machine_store_path());
    std::string error;
    // Creation errors go straight to Failure rather than through cannot(), so no busy reason is
    // considered here.
    if (keywright::registry::make_machine_store(machine, error) != ERROR_SUCCESS)
        throw Failure("cannot make the machine store: " + printable(error));
    // A relative path is taken from the current directory, as the service takes it.
    const std::string made = machine.empty() || machine.front() == '/' ? machine : fs::absolute(machine).string();
    // An empty result means every directory up to the root lets others enter, which decides which
    // of the two messages is printed.
    const std::string closed = first_closed_directory(made);
    standard_output().write(printable(made) + ": made; " +
                            (closed.empty() ? std::string("every user reads it")
                                            : "only users who may enter " + printable(closed) + " read it") +
                            ", and only its owner writes it\n");
    return exit_success;
}

int compact(const std::string& store)
{
    info_of(store);  // refuses what is not a store before compaction is tried
    // The sizes are taken around compact_store so the file and its write-ahead log can each be
    // shown before and after.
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
    // With no words the task is empty, which fails the task check below with the usage message.
    const std::string task = words.empty() ? "" : words[0];
    // Only backup takes an operand, its FILE, so it needs two words and every other task needs
    // exactly one.
    const std::size_t operands = task == "backup" ? 2 : 1;
    if (task != "info" && task != "check" && task != "backup" && task != "compact" && task != "init" &&
        task != "move-machine-keys")
        throw UsageError("store takes info, check, backup FILE, compact, init --machine or move-machine-keys");
    if (words.size() != operands)
        throw UsageError(task == "backup" ? "store backup takes one file" : "store " + task + " takes no file");
    if (arguments.has("force") && task != "backup")
        throw UsageError("--force goes with store backup");
    // "-" is how file_argument spells standard output, and a backup must go to a real file.
    if (task == "backup" && file_argument(words[1]) == "-")
        throw UsageError("store backup writes a file, which standard output cannot be");
    const bool machine = arguments.has("machine");
    if (task == "init" && !machine)
        throw UsageError("store init takes --machine (the user's store is made when it is first used)");

    // The machine store is resolved before init returns, because init works on nothing else.
    const std::string machine_store = chosen_machine_store();
    // init returns before require_store, since the machine store does not have to exist yet.
    if (task == "init")
        return init_machine(machine_store);
    if (task == "move-machine-keys" && machine)
        throw UsageError("store move-machine-keys moves from the user's store: --machine does not go with it");
    const std::string store = machine ? machine_store : chosen_store();
    // What no process would serve as the machine store, maintenance does not
    // open either: a file someone else put there may lead writes elsewhere.
    if (machine || task == "move-machine-keys") {
        // This check runs for every task that opens the machine store, including
        // move-machine-keys, which writes into it without --machine.
        if (const std::string why = keywright::registry::untrusted_machine_store(machine_store); !why.empty())
            throw Failure(printable(why));
    }
    require_store(store);
    if (task == "move-machine-keys")
        return move_into_machine_store(store, machine_store);
    // "info --machine" prints a single block and falls through to the later task == "info" test,
    // which returns success. Plain info returns whatever info() gives.
    if (machine && task == "info")
        standard_output().write(info_lines(store, machine_role));
    else if (task == "info")
        return info(store, machine_store);
    if (machine && task == "check")
        return check_one(store, store + " (machine store)") ? exit_success : exit_failure;
    if (task == "check")
        return check(store, machine_store);
    if (task == "info")
        return exit_success;
    if (task == "compact")
        return compact(store);
    // After the returns above, only backup remains. force lets back_up_store replace an existing
    // FILE.
    back_up_store(store, words[1], arguments.has("force"));
    return exit_success;
}

}  // namespace

Command store_command()
{
    // The operand pattern names the same six tasks that run accepts, and StoreUse::upkeep is the
    // store use declared for this command.
    return {"store",
            "look after the store files: info, check, backup, compact, init --machine",
            "usage: keywright store info [--machine]\n"
            "       keywright store check [--machine]\n"
            "       keywright store backup FILE [--force] [--machine]\n"
            "       keywright store compact [--machine]\n"
            "       keywright store init --machine\n"
            "       keywright store move-machine-keys\n\n"
            "Works on the store files themselves (keywright --help names them; --store FILE\n"
            "and --machine-store FILE before the command choose others), while other\n"
            "processes go on using them; a store that is not there is not made, but by init.\n"
            "The user's store is worked on, and for info and check the machine store too\n"
            "where it exists; with --machine, the machine store alone.\n\n"
            "  info      for each store, which it is and the roots it holds, then its path,\n"
            "            size in bytes (its write-ahead log included), layout version, numbers\n"
            "            of keys (the roots included) and values, and whether it is read-only,\n"
            "            a line each as NAME: VALUE; a machine store that is not there is one\n"
            "            line, \"store: machine, none at PATH\"\n"
            "  check     SQLite's integrity check and the store's own rules (every key below a\n"
            "            root, names and their folded forms in step, the standard keys present);\n"
            "            prints \"PATH: sound\" (\"PATH (machine store): sound\" for the machine\n"
            "            store), or a line for each fault; exits 0 when every store is sound, 1\n"
            "            otherwise\n"
            "  backup    a consistent copy of the store as it stands at one moment, to FILE,\n"
            "            which then opens as a store (--store FILE); it is private to the user.\n"
            "            An existing FILE is refused unless --force is given: then it is\n"
            "            replaced whole once the copy is complete (a symbolic link stays, and its\n"
            "            target is replaced). FILE cannot be the store itself, nor one of the\n"
            "            files kept beside it (-wal, -shm, -journal, -changes).\n"
            "  compact   folds the write-ahead log into the file and rebuilds it without free\n"
            "            space; prints the sizes of the file and of its log, before and after\n"
            "            each (others writing meanwhile grow the log again)\n"
            "  init      with --machine: makes the machine store, where no file is (a file or\n"
            "            a symbolic link there is refused, and so is a path through a link, or\n"
            "            through a directory of another user or one that others may write,\n"
            "            where they could put files in its place), with the directories it\n"
            "            needs (mode 0755) and the file itself (mode 0644): every user reads\n"
            "            it, and its owner (who runs init: root, or whoever may write the\n"
            "            directory) alone writes it. From then on, HKEY_LOCAL_MACHINE is served\n"
            "            from it to every user; what a user's store held below it stays there,\n"
            "            unseen\n"
            "  move-machine-keys\n"
            "            moves the keys and values that the user's own store holds below\n"
            "            HKEY_LOCAL_MACHINE (beyond the standard keys) into the machine store,\n"
            "            which that user must be able to write (as its owner): copied in one\n"
            "            batch (overwriting values of the same names), then deleted from the\n"
            "            user's store in another. Other users export theirs (keywright\n"
            "            --machine-store /nonexistent export HKLM FILE) for the owner to import\n",
            {
                {"force", nullptr, "replace FILE if it exists (store backup)"},
                {"machine", nullptr, "work on the machine store (--machine-store FILE names it)"},
            },
            "info|check|backup|compact|init|move-machine-keys FILE",
            run,
            exit_failure,
            StoreUse::upkeep};
}

}  // namespace keywright::tool
