/*
 * Keeps the store paths chosen for this run in two function-local statics, each empty until a
 * choose_ call fills it, so the chosen_ functions fall back to the registry's defaults. Also
 * checks whether a store file is there.
 */
#include "keys/store_choice.h"

#include "common/store_variable.h"

#include "errors/errors.h"
#include "posix/registry_store.h"
#include "text/printable.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace keywright::tool {
namespace {

std::optional<std::string>& store_choice()
{
    static std::optional<std::string> path;
    return path;
}

std::optional<std::string>& machine_store_choice()
{
    static std::optional<std::string> path;
    return path;
}

}  // namespace

void choose_store(const std::string& path)
{
    store_choice() = path;
}

std::string chosen_store()
{
    return store_choice().value_or(keywright::registry::default_store_path());
}

void choose_machine_store(const std::string& path)
{
    machine_store_choice() = path;
}

std::string chosen_machine_store()
{
    return machine_store_choice().value_or(keywright::registry::default_machine_store_path());
}

bool machine_store_was_chosen()
{
    return machine_store_choice().has_value();
}

bool store_was_named()
{
    // Named by the environment whenever the variable is set at all, not only by --store.
    return store_choice() || store_named_by_environment() != nullptr;
}

bool store_exists(const std::string& path)
{
    struct stat status {};
    // A stat that fails for any reason but ENOENT, such as a denied directory, still counts as a
    // file being there.
    return path != ":memory:" && (stat(path.c_str(), &status) == 0 || errno != ENOENT);
}

void require_store(const std::string& path)
{
    // ":memory:" is never required to exist; any other path must pass store_exists.
    if (path != ":memory:" && !store_exists(path))
        throw Failure("there is no registry store at " + printable(path));
}

}  // namespace keywright::tool
