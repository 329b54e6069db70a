#include "commands.h"
#include "key_tree.h"
#include "value_text.h"

#include <cstdio>

namespace keywright::tool {
namespace {

void print_value(const Value& value)
{
    std::printf("    %s    %s    %s\n", value.name.empty() ? "(Default)" : value.name.c_str(),
                type_name(value.type).c_str(), display_data(value.type, value.data).c_str());
}

void print_values(const KeyName& name, CKeywright& key)
{
    std::printf("%s\n", name.full().c_str());
    for (const Value& value : values_of(key))
        print_value(value);
    std::printf("\n");
}

void print_tree(const KeyName& name, CKeywright& key)
{
    print_values(name, key);
    for (const std::string& sub : subkey_names(key)) {
        CKeywright child(key.GetKey(), sub, KEY_READ);
        print_tree(name.child(sub), child);
    }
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

    const auto key = open_key(name, KEY_READ);
    if (value_name) {
        const auto value = read_value(*key, *value_name);
        if (!value)
            fail(name.full() + " has no value " + (value_name->empty() ? "(Default)" : "'" + *value_name + "'"));
        std::printf("%s\n", name.full().c_str());
        print_value(*value);
        return exit_success;
    }
    if (arguments.has("recursive")) {
        print_tree(name, *key);
        return exit_success;
    }
    print_values(name, *key);
    for (const std::string& sub : subkey_names(*key))
        std::printf("%s\n", name.child(sub).full().c_str());
    return exit_success;
}

}  // namespace keywright::tool
