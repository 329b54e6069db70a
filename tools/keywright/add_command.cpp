/*
 * Runs the add command: it checks the arguments, works out the type and data, creates the key, and
 * then sets one value in it when a value name was given.
 */
#include "commands.h"
#include "printable.h"
#include "value_text.h"

namespace keywright::tool {

int add_command(const std::vector<std::string>& args)
{
    const Arguments arguments =
        parse_arguments(args, {{"value", true}, {"default", false}, {"type", true}, {"data", true}, {"force", false}});
    if (arguments.positional.size() != 1)
        throw UsageError("add takes one key");
    require_utf8(arguments.positional[0], "the key");
    const KeyName name = key_argument(arguments.positional[0]);
    const auto value_name = value_argument(arguments);
    // Without a value name, --type and --data have nothing to apply to, so they are refused before
    // anything is written.
    if (!value_name && (arguments.has("type") || arguments.has("data")))
        throw UsageError("--type and --data need --value NAME or --default");
    if (value_name)
        require_utf8(*value_name, "the value name");

    DWORD type = REG_SZ;
    if (const auto type_text = arguments.value("type")) {
        const auto parsed = parse_type_name(*type_text);
        if (!parsed)
            throw UsageError("unknown type '" + printable(*type_text) +
                             "' (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE)");
        type = *parsed;
    }
    const auto data_text = arguments.value("data");
    // Only data of a text type is held to UTF-8; data of the other types goes straight to
    // parse_data.
    if (data_text && is_text_type(type))
        require_utf8(*data_text, "the data");
    std::string error;
    const auto data = parse_data(type, data_text, error);
    if (!data)
        throw UsageError(error);

    // The key is created before the value name is looked at, so add with only a key makes the key
    // and ends with success.
    const RegistryKey key = [&] {
        try {
            return RegistryKey::create(name.root, name.path);
        } catch (const RegistryError& e) {
            fail("cannot create " + printable(name.full()), e.status);
        }
    }();
    if (!value_name)
        return exit_success;
    try {
        // Without --force an existing value of that name is refused; the lookup and the set share
        // one handler, so a RegistryError from either is reported as a failure to set the value.
        if (!arguments.has("force") && key.value(*value_name))
            fail(printable(name.full()) + " already has a " + value_label(*value_name) +
                 "; use --force to overwrite it");
        key.set_value(*value_name, type, *data);
    } catch (const RegistryError& e) {
        fail("cannot set the " + value_label(*value_name) + " in " + printable(name.full()), e.status);
    }
    return exit_success;
}

}  // namespace keywright::tool
