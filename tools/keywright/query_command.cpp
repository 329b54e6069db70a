/*
 * Implements the query command: it checks the arguments, opens the key for reading, and prints one
 * named value, the key's values followed by its subkeys' names, or with --recursive the whole
 * tree, as text or as one JSON document. Both printers walk subkeys depth-first, opening each
 * child from its parent's handle, and read values one at a time through ValueReader. A
 * RegistryError raised while printing becomes a failure that names the key.
 */
#include "commands.h"
#include "json_writer.h"
#include "key_tree.h"
#include "printable.h"
#include "standard_streams.h"
#include "value_json.h"
#include "value_text.h"

#include <nlohmann/json.hpp>

namespace keywright::tool {
namespace {

void print_value(Output& out, const ValueView& value)
{
    // A line is four spaces, the name ("(Default)" for the empty name), four spaces, the type's
    // name, four spaces and the data, which show_data hands over in pieces that are written as
    // they come.
    out.write("    ");
    out.write(value.name.empty() ? "(Default)" : value.name);
    out.write("    " + type_name(value.type) + "    ");
    show_data(value.type, value.data, [&out](std::string_view piece) { out.write(piece); });
    out.write("\n");
}

void print_values(Output& out, const KeyName& name, const RegistryKey& key)
{
    // The key's full name, its values one per line, then a blank line that separates it from the
    // next key.
    out.write(name.full() + "\n");
    ValueReader values(key);
    while (const auto value = values.next())
        print_value(out, *value);
    out.write("\n");
}

void print_tree(Output& out, const KeyName& name, const RegistryKey& key)
{
    print_values(out, name, key);
    // Depth-first: each subkey is printed in full, with its own subkeys, before the next one is
    // opened.
    for (const std::string& sub : subkey_names(key))
        print_tree(out, name.child(sub), RegistryKey::open(key.handle(), sub, KEY_READ));
}

void print_text(const KeyName& name, const RegistryKey& key, const std::optional<std::string>& value_name,
                bool recursive)
{
    Output& out = standard_output();
    if (value_name) {
        const auto value = key.value(*value_name);
        // A missing value is a failure before anything is printed for the key.
        if (!value)
            fail(printable(name.full()) + " has no " + value_label(*value_name));
        out.write(name.full() + "\n");
        print_value(out, *value);
    } else if (recursive) {
        print_tree(out, name, key);
    } else {
        print_values(out, name, key);
        // Without --recursive, only subkey names follow the values, each as a full path on its own
        // line.
        for (const std::string& sub : subkey_names(key))
            out.write(name.child(sub).full() + "\n");
    }
}

// The members of a key's object after its name and path: its values, and its
// subkeys (each with its own values and subkeys when `recursive`).
void json_key_body(JsonWriter& json, const KeyName& name, const RegistryKey& key, bool recursive)
{
    json.member("values");
    json.begin_array();
    ValueReader values(key);
    while (const auto value = values.next())
        json.item(value_json(*value));
    json.end_array();
    json.member("subkeys");
    json.begin_array();
    for (const std::string& sub : subkey_names(key)) {
        const KeyName child = name.child(sub);
        // Without recursion a subkey is only {"name", "path"}. With it, the object also holds the
        // subkey's own values and subkeys, filled in by calling this again on the opened child.
        if (!recursive) {
            json.item(nlohmann::ordered_json{{"name", sub}, {"path", child.full()}});
            continue;
        }
        json.begin_object();
        json.member("name");
        json.item(sub);
        json.member("path");
        json.item(child.full());
        json_key_body(json, child, RegistryKey::open(key.handle(), sub, KEY_READ), true);
        json.end_object();
    }
    json.end_array();
}

void print_json(const KeyName& name, const RegistryKey& key, const std::optional<std::string>& value_name,
                bool recursive)
{
    std::optional<Value> value;
    // The named value is looked up before the writer starts, so a missing value fails with no
    // partial JSON written.
    if (value_name) {
        value = key.value(*value_name);
        if (!value)
            fail(printable(name.full()) + " has no " + value_label(*value_name));
    }
    JsonWriter json(standard_output());
    json.begin_object();
    json.member("path");
    json.item(name.full());
    if (value) {
        json.member("values");
        json.begin_array();
        json.item(value_json(*value));
        json.end_array();
    } else {
        json_key_body(json, name, key, recursive);
    }
    json.end_object();
    json.finish();
}

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 1)
        throw UsageError("query takes one key");
    const KeyName name = key_argument(arguments.positional[0]);
    const auto value_name = value_argument(arguments);
    const bool recursive = arguments.has("recursive");
    // A single value and a whole tree cannot be asked for together, so the pair is refused as a
    // usage error.
    if (value_name && recursive)
        throw UsageError("--recursive lists whole keys; it cannot go with --value or --default");
    const std::string format = arguments.value("format").value_or("text");
    if (format != "text" && format != "json")
        throw UsageError("--format is text or json");

    // Only errors from reading are caught below; the key is opened before the try.
    const RegistryKey key = open_key(name, KEY_READ);
    try {
        if (format == "json")
            print_json(name, key, value_name, recursive);
        else
            print_text(name, key, value_name, recursive);
    } catch (const RegistryError& e) {
        // The store's status from the RegistryError goes with the message, which names the key in
        // printable form.
        fail("cannot read " + printable(name.full()), e.status);
    }
    return exit_success;
}

}  // namespace

Command query_command()
{
    return {"query",
            "show a key's values and subkeys",
            "usage: keywright query KEY [--value NAME | --default] [--recursive] [--format text|json]\n\n"
            "Shows the values of KEY (name, type, data) and then the names of its subkeys.\n\n"
            "With --format json, one JSON document: {\"path\": KEY, \"values\": [...], \"subkeys\": [...]}.\n"
            "Each value is {\"name\", \"type\", \"data\"}: the type by name (REG_SZ, ...), the data as\n"
            "text for REG_SZ and REG_EXPAND_SZ, an array of texts for REG_MULTI_SZ, a number for\n"
            "REG_DWORD and REG_QWORD, and hex digits for the other types. Data that cannot be shown\n"
            "so (text that is not UTF-8, a number of another size) is hex digits, and the value has\n"
            "\"encoding\": \"hex\". The default value's name is \"\". Each subkey is {\"name\", \"path\"},\n"
            "and under --recursive also has its own \"values\" and \"subkeys\". In names that are not\n"
            "UTF-8, each bad byte shows as U+FFFD.\n",
            {
                {"value", "NAME", "show only the value NAME"},
                {"default", nullptr, "show only the key's default value, shown as (Default)"},
                {"recursive", nullptr, "show every key below KEY too, each with its values"},
                {"format", "FORMAT", "text (the default) or json", "text json"},
            },
            "KEY",
            run};
}

}  // namespace keywright::tool
