#include "commands.h"

#include "posix/registry_store.h"

namespace keywright::tool {

KeyName key_argument(const std::string& text)
{
    auto name = parse_key_name(text);
    if (!name)
        throw UsageError("'" + text +
                         "' does not begin with a root key (HKEY_CLASSES_ROOT or HKCR, HKEY_CURRENT_USER or HKCU, "
                         "HKEY_LOCAL_MACHINE or HKLM, HKEY_USERS or HKU, HKEY_CURRENT_CONFIG or HKCC)");
    return *name;
}

void fail(const std::string& message)
{
    const std::string store_problem = keywright::registry::store_error();
    if (!store_problem.empty())
        throw Failure("registry store " + store_problem);
    if (keywright::registry::store_is_read_only())
        throw Failure(message + ": the registry store " + keywright::registry::store_path() + " is read-only");
    throw Failure(message);
}

std::unique_ptr<CKeywright> open_key(const KeyName& name, unsigned long access)
{
    try {
        return std::make_unique<CKeywright>(name.root, name.path, access);
    } catch (const CXException&) {
        fail("cannot open " + name.full() + ": no such key");
    }
}

WriteBatch::WriteBatch()
{
    if (keywright::registry::begin_batch() != ERROR_SUCCESS)
        fail("cannot start a transaction on the registry store");
    open_ = true;
}

WriteBatch::~WriteBatch()
{
    if (open_)
        keywright::registry::end_batch(false);
}

void WriteBatch::commit()
{
    open_ = false;
    if (keywright::registry::end_batch(true) != ERROR_SUCCESS)
        fail("cannot commit the changes to the registry store; nothing was changed");
}

std::optional<std::string> value_argument(const Arguments& arguments)
{
    at_most_one_of(arguments, {"value", "default"});
    if (arguments.has("default"))
        return std::string();
    return arguments.value("value");
}

}  // namespace keywright::tool
