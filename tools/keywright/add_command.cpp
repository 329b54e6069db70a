#include "commands.h"
#include "key_tree.h"
#include "value_text.h"

namespace keywright::tool {

int add_command(const std::vector<std::string>& args)
{
    const Arguments arguments =
        parse_arguments(args, {{"value", true}, {"default", false}, {"type", true}, {"data", true}, {"force", false}});
    if (arguments.positional.size() != 1)
        throw UsageError("add takes one key");
    const KeyName name = key_argument(arguments.positional[0]);
    const auto value_name = value_argument(arguments);
    if (!value_name && (arguments.has("type") || arguments.has("data")))
        throw UsageError("--type and --data need --value NAME or --default");

    DWORD type = REG_SZ;
    if (const auto type_text = arguments.value("type")) {
        const auto parsed = parse_type_name(*type_text);
        if (!parsed)
            throw UsageError("unknown type '" + *type_text +
                             "' (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE)");
        type = *parsed;
    }
    std::string error;
    const auto data = parse_data(type, arguments.value("data").value_or(""), error);
    if (!data)
        throw UsageError(error);

    CKeywright key;
    key.Attatch(CKeywright::CreateKey(name.root, name.path));
    if (key.GetKey() == nullptr)
        fail("cannot create " + name.full());
    if (!value_name)
        return exit_success;

    if (!arguments.has("force") && read_value(key, *value_name))
        fail(name.full() + " already has the value " + (value_name->empty() ? "(Default)" : "'" + *value_name + "'") +
             "; use --force to overwrite it");
    try {
        key.SetValue(*value_name, reinterpret_cast<const unsigned char*>(data->data()),
                     static_cast<unsigned long>(data->size()), type);
    } catch (const CXException&) {
        fail("cannot set the value in " + name.full());
    }
    return exit_success;
}

}  // namespace keywright::tool
