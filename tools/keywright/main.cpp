// keywright: query and edit the registry store from a terminal, and move keys
// in and out of .reg files.

#include "cli/global_options.h"
#include "cli/help_text.h"
#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/standard_streams.h"
#include "keys/store_busy.h"
#include "keys/store_choice.h"
#include "posix/registry_store.h"

#include <csignal>
#include <cstdlib>
#include <optional>

namespace keywright::tool {
namespace {

constexpr const char* version = KEYWRIGHT_VERSION;

const Command* find_command(const std::string& name)
{
    for (const auto* table : {&commands(), &hidden_commands()}) {
        for (const Command& command : *table) {
            if (name == command.name)
                return &command;
        }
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

// How long to wait for a store that another process holds: KEYWRIGHT_WAIT
// seconds, or the service's own default.
std::chrono::milliseconds wait_from_environment()
{
    const char* seconds = std::getenv("KEYWRIGHT_WAIT");
    if (seconds == nullptr || seconds[0] == '\0')
        return keywright::registry::store_wait();
    return seconds_argument(seconds, "KEYWRIGHT_WAIT");
}

// The command line after the global options, which it applies: --store, --wait.
std::vector<std::string> apply_global_options(const std::vector<std::string>& args)
{
    GlobalArguments global = take_global_options(args);
    std::optional<std::chrono::milliseconds> wait;
    for (const auto& [name, value] : global.values) {
        if (name == "store" && value.empty())
            throw UsageError("--store needs the path of a store file");
        if (name == "store")
            choose_store(value);
        if (name == "machine-store" && value.empty())
            throw UsageError("--machine-store needs the path of a store file");
        if (name == "machine-store")
            choose_machine_store(value);
        if (name == "wait")
            wait = seconds_argument(value, "--wait");
    }
    wait_for_busy_store(wait ? *wait : wait_from_environment());
    return std::move(global.rest);
}

void open_store(StoreUse use)
{
    using keywright::registry::StoreOpening;
    if (use == StoreUse::none || use == StoreUse::upkeep)
        return;
    // Reading a store that is not there would make an empty one, and read
    // that; a file that is there is never made a store by a command, which
    // would turn an emptied file (a redirection's doing) into an empty store.
    const std::string path = chosen_store();
    if (use == StoreUse::reads && store_was_named())
        require_store(path);
    const StoreOpening opening =
        use == StoreUse::reads && store_exists(path) ? StoreOpening::read_only : StoreOpening::existing_or_new;
    if (machine_store_was_chosen())
        keywright::registry::use_machine_store(chosen_machine_store());
    if (keywright::registry::use_store(path, opening) != ERROR_SUCCESS)
        throw Failure("registry store " + keywright::registry::store_error());
    // An upgrade of an older store may have had to rename names: say which, once.
    for (const std::string& note : keywright::registry::store_notes())
        write_standard_error("keywright: upgrading the registry store: " + note + "\n");
    // Keys of the user's own that the machine store hides from now on: said once.
    if (keywright::registry::machine_store_in_use()) {
        std::string note, error;
        if (keywright::registry::machine_keys_note(keywright::registry::store_path(),
                                                   keywright::registry::machine_store_path(), note,
                                                   error) == ERROR_SUCCESS &&
            !note.empty())
            write_standard_error("keywright: " + note + "\n");
    }
}

int run(const Command* command, const std::vector<std::string>& args)
{
    if (command == nullptr) {
        if (args.empty()) {
            write_standard_error(overview_help(commands(), chosen_store(), chosen_machine_store()));
            return exit_usage;
        }
        if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
            const Command* about = args.size() > 1 ? find_command(args[1]) : nullptr;
            standard_output().write(about ? command_help(*about)
                                          : overview_help(commands(), chosen_store(), chosen_machine_store()));
            return exit_success;
        }
        if (args[0] == "--version") {
            standard_output().write(std::string("keywright ") + version + "\n");
            return exit_success;
        }
        if (args[0].size() > 1 && args[0][0] == '-')
            throw UsageError("unknown option " + args[0] + " before the command (see keywright --help)");
        throw UsageError("unknown command '" + args[0] + "' (see keywright --help)");
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (wants_help(rest)) {
        standard_output().write(command_help(*command));
        return exit_success;
    }
    const Arguments arguments = parse_arguments(rest, command->options);
    open_store(command->store_use);
    return command->run(arguments);
}

// Runs the command and ends standard output; the exit status.
int run_and_finish(const std::vector<std::string>& command_line)
{
    const Command* command = nullptr;
    try {
        const std::vector<std::string> args = apply_global_options(command_line);
        command = args.empty() ? nullptr : find_command(args[0]);
        const int status = run(command, args);
        finish_standard_output();
        // A message that could not be shown makes the run a failure.
        if (status == exit_success && standard_error_failed())
            return command ? command->failure_status : exit_failure;
        return status;
    } catch (const UsageError& e) {
        write_standard_error(std::string("keywright: ") + e.what() + "\n");
        return exit_usage;
    } catch (const std::exception& e) {  // Failure, or anything the work itself raised
        write_standard_error(std::string("keywright: ") + e.what() + "\n");
        return command ? command->failure_status : exit_failure;
    }
}

}  // namespace
}  // namespace keywright::tool

int main(int argc, char** argv)
{
    using namespace keywright::tool;
    // Past a file-size limit (ulimit -f) a write fails with EFBIG, and the
    // tool says so and cleans up, instead of being killed without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    guard_standard_descriptors();
    const int status = run_and_finish(std::vector<std::string>(argv + 1, argv + argc));
    try {
        finish_standard_output();  // what a failed command printed before it failed
    } catch (const Failure&) {
    }
    return status;
}
