/*
 * The table of commands, built once from each command's own function; hidden_commands keeps
 * complete_command apart from the listed ones.
 */
#include "commands/commands.h"

namespace keywright::tool {

const std::vector<Command>& commands()
{
    // Built on the first call and then returned as the same vector, in --help order.
    static const std::vector<Command> all = {
        query_command(),  add_command(),    delete_command(), copy_command(),  compare_command(),    find_command(),
        export_command(), import_command(), watch_command(),  store_command(), completion_command(),
    };
    return all;
}

const std::vector<Command>& hidden_commands()
{
    static const std::vector<Command> all = {complete_command()};
    return all;
}

}  // namespace keywright::tool
