#include "keys/store_choice.h"

#include "errors/errors.h"
#include "posix/registry_store.h"
#include "text/printable.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace keywright::tool {
namespace {

std::optional<std::string>& store_choice()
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

bool store_was_named()
{
    const char* named = std::getenv("KEYWRIGHT_REGISTRY");
    return store_choice() || (named != nullptr && *named != '\0');
}

void require_store(const std::string& path)
{
    struct stat status {};
    if (path != ":memory:" && stat(path.c_str(), &status) != 0 && errno == ENOENT)
        throw Failure("there is no registry store at " + printable(path));
}

}  // namespace keywright::tool
