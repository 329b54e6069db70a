#include "keys/registry_failure.h"

#include "errors/errors.h"
#include "keywright/error.h"
#include "posix/registry_store.h"

namespace keywright::tool {

void fail(const std::string& message)
{
    const std::string store_problem = keywright::registry::store_error();
    if (!store_problem.empty())
        throw Failure("registry store " + store_problem);
    throw Failure(message);
}

std::string status_reason(LONG status)
{
    if (status == ERROR_ACCESS_DENIED && keywright::registry::store_is_read_only())
        return "the registry store " + keywright::registry::store_path() + " is read-only";
    // The registry says no more than "invalid": the limits a name or a value may have passed.
    if (status == ERROR_INVALID_PARAMETER)
        return "the registry refused it as invalid (a key name is at most 255 characters, a value name at most "
               "16383, a key at most 512 levels deep, a value's data under 1 GB)";
    return keywright::status_code(status).message();
}

void fail(const std::string& what, LONG status)
{
    fail(what + ": " + status_reason(status));
}

}  // namespace keywright::tool
