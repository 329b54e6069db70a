#include "keys/registry_failure.h"

#include "errors/errors.h"
#include "keys/store_busy.h"
#include "keywright/error.h"
#include "posix/registry_store.h"
#include "text/registry_limits.h"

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
    // The service fails so when it waited for another process's lock in vain.
    if (status == ERROR_REGISTRY_IO_FAILED && store_stayed_busy())
        return store_busy_reason();
    if (status == ERROR_INVALID_PARAMETER)
        return "the registry refused it as invalid";
    return keywright::status_code(status).message();
}

namespace {

// The roots that the machine store serves, once it is there.
bool in_machine_store(const KeyName& key)
{
    return key.root == HKEY_LOCAL_MACHINE || key.root == HKEY_CLASSES_ROOT || key.root == HKEY_CURRENT_CONFIG;
}

}  // namespace

std::string refusal_reason(LONG status, const KeyName& key, std::optional<std::string_view> value_name,
                           std::size_t data_size)
{
    if (status == ERROR_ACCESS_DENIED && in_machine_store(key) && keywright::registry::machine_store_is_read_only())
        return "access denied: only the owner of the machine store " + keywright::registry::machine_store_path() +
               " writes it";
    // The registry says no more than "invalid": which limit was passed is ours to find.
    if (status == ERROR_INVALID_PARAMETER) {
        auto broken = key_limit_broken(key);
        if (!broken && value_name)
            broken = value_limit_broken(*value_name, data_size);
        if (broken)
            return *broken;
    }
    return status_reason(status);
}

void fail(const std::string& what, LONG status)
{
    fail(what + ": " + status_reason(status));
}

}  // namespace keywright::tool
