#include "commands.h"
#include "key_tree.h"
#include "printable.h"
#include "standard_streams.h"
#include "value_text.h"

namespace keywright::tool {
namespace {

void print_value(Output& out, const ValueView& value)
{
    out.write("    ");
    out.write(value.name.empty() ? "(Default)" : value.name);
    out.write("    " + type_name(value.type) + "    ");
    show_data(value.type, value.data, [&out](std::string_view piece) { out.write(piece); });
    out.write("\n");
}

void print_values(Output& out, const KeyName& name, const RegistryKey& key)
{
    out.write(name.full() + "\n");
    ValueReader values(key);
    while (const auto value = values.next())
        print_value(out, *value);
    out.write("\n");
}

void print_tree(Output& out, const KeyName& name, const RegistryKey& key)
{
    print_values(out, name, key);
    for (const std::string& sub : subkey_names(key))
        print_tree(out, name.child(sub), RegistryKey::open(key.handle(), sub, KEY_READ));
}

}  // namespace

int query_command(const std::vector<std::string>& args)
{
    const Arguments arguments = parse_arguments(args, {{"value", true}, {"default", false}, {"recursive", false}});
    if (arguments.positional.size() != 1)
        throw UsageError("query takes one key");
    const KeyName name = key_argument(arguments.positional[0]);
    const auto value_name = value_argument(arguments);
    if (value_name && arguments.has("recursive"))
        throw UsageError("--recursive lists whole keys; it cannot go with --value or --default");

    const RegistryKey key = open_key(name, KEY_READ);
    Output& out = standard_output();
    try {
        if (value_name) {
            const auto value = key.value(*value_name);
            if (!value)
                fail(printable(name.full()) + " has no " + value_label(*value_name));
            out.write(name.full() + "\n");
            print_value(out, *value);
        } else if (arguments.has("recursive")) {
            print_tree(out, name, key);
        } else {
            print_values(out, name, key);
            for (const std::string& sub : subkey_names(key))
                out.write(name.child(sub).full() + "\n");
        }
    } catch (const RegistryError& e) {
        fail("cannot read " + printable(name.full()), e.status);
    }
    return exit_success;
}

}  // namespace keywright::tool
