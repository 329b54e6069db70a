#include "commands.h"

#include "posix/registry_store.h"
#include "printable.h"
#include "text_encoding.h"

#include <cstdlib>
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

void refuse_store_as_destination(const std::string& path)
{
    struct stat target {};
    if (path == "-" || stat(path.c_str(), &target) != 0)
        return;
    const std::string store = chosen_store();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat part {};
        if (stat((store + suffix).c_str(), &part) == 0 && part.st_dev == target.st_dev && part.st_ino == target.st_ino)
            throw Failure("cannot write " + printable(path) + ": it is the registry store itself");
    }
}

KeyName key_argument(const std::string& text)
{
    auto name = parse_key_name(text);
    if (!name)
        throw UsageError("'" + printable(text) +
                         "' does not begin with a root key (HKEY_CLASSES_ROOT or HKCR, HKEY_CURRENT_USER or HKCU, "
                         "HKEY_LOCAL_MACHINE or HKLM, HKEY_USERS or HKU, HKEY_CURRENT_CONFIG or HKCC)");
    return *name;
}

int codepage_argument(const Arguments& arguments)
{
    const auto text = arguments.value("codepage");
    if (!text)
        return default_codepage;
    const bool digits =
        !text->empty() && text->size() <= 5 && text->find_first_not_of("0123456789") == std::string::npos;
    const int codepage = digits ? std::atoi(text->c_str()) : 0;
    if (codepage == 0 || !codepage_charset(codepage))
        throw UsageError("--codepage '" + printable(*text) +
                         "' is not a code page this system can convert (for example 1252, 1251, 1250, 932, 65001)");
    return codepage;
}

void require_utf8(std::string_view argument, const char* what)
{
    const std::size_t valid = valid_utf8_prefix(argument);
    if (valid < argument.size())
        throw UsageError(std::string(what) + " '" + printable(argument) + "' is not valid UTF-8 text (the byte " +
                         printable(argument.substr(valid, 1)) + ")");
}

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

keywright::key open_key(const KeyName& name, REGSAM access)
{
    std::error_code ec;
    keywright::key key = keywright::open(name.root, name.path, access, ec);
    if (ec == keywright::errc::not_found)
        fail("cannot open " + printable(name.full()) + ": no such key");
    if (ec)
        fail("cannot open " + printable(name.full()), static_cast<LONG>(ec.value()));
    return key;
}

WriteBatch::WriteBatch()
{
    const LONG status = keywright::registry::begin_batch();
    if (status != ERROR_SUCCESS)
        fail("cannot start a transaction on the registry store", status);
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
    const LONG status = keywright::registry::end_batch(true);
    if (status != ERROR_SUCCESS)
        fail("cannot commit the changes to the registry store (nothing was changed)", status);
}

std::optional<std::string> value_argument(const Arguments& arguments)
{
    at_most_one_of(arguments, {"value", "default"});
    if (arguments.has("default"))
        return std::string();
    return arguments.value("value");
}

std::string value_label(std::string_view name)
{
    return name.empty() ? "default value" : "value '" + printable(name) + "'";
}

}  // namespace keywright::tool
