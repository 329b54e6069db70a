/*
 * Implements "add": it checks the key, the value name, the type, the separator and the data from
 * the command line, creates the key with any missing keys above it, and, when a value is named,
 * writes that value. All arguments are checked before the store is touched: run reads the key, the
 * value name, the type and the data, and only then calls create. Without --force, an existing
 * value is refused after the key is created and before anything is written. A registry refusal
 * while writing becomes a Failure worded by refusal_reason.
 */
#include "commands/arguments.h"
#include "commands/commands.h"
#include "common/utf8.h"
#include "files/input_file.h"
#include "keys/registry_failure.h"
#include "keys/write_value.h"
#include "posix/registry_store.h"
#include "text/printable.h"
#include "text/type_name.h"
#include "text/value_text.h"

namespace keywright::tool {
namespace {

DWORD type_argument(const Arguments& arguments)
{
    const auto text = arguments.value("type");
    // Without --type, the value is a REG_SZ.
    if (!text)
        return REG_SZ;
    const auto parsed = parse_type_name(*text);
    if (!parsed)
        throw UsageError("unknown type '" + printable(*text) +
                         "' (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE)");
    return *parsed;
}

// The text between the strings of a list: one character, a line break, a
// tab or a NUL written as \n, \t or \0 (or --null), or the two characters
// \0 when none is given.
std::string separator_argument(const Arguments& arguments, DWORD type)
{
    // --separator and --null exclude each other, and either is refused unless the type is
    // REG_MULTI_SZ, even when no data is given.
    at_most_one_of(arguments, {"separator", "null"});
    if (type != REG_MULTI_SZ && (arguments.has("separator") || arguments.has("null")))
        throw UsageError(std::string(arguments.has("null") ? "--null" : "--separator") +
                         " goes with --type REG_MULTI_SZ");
    if (arguments.has("null"))
        return std::string(1, '\0');
    const auto text = arguments.value("separator");
    if (!text)
        return std::string(default_separator);
    // The escapes are tested before the one-character rule, so the two characters backslash and n
    // become one line break.
    if (*text == "\\n")
        return "\n";
    if (*text == "\\t")
        return "\t";
    if (*text == "\\0")
        return std::string(1, '\0');
    // Only a single valid UTF-8 character passes: "," or one multi-byte character does, while "ab"
    // fails because its first character takes 1 byte of 2.
    if (text->empty() || utf8::character_at(*text, 0).size() != text->size() ||
        utf8::valid_prefix(*text) != text->size())
        throw UsageError("--separator takes one character, \\n, \\t or \\0; not '" + printable(*text) + "'");
    return *text;
}

// The bytes to store, from --data or --data-file.
std::string data_argument(const Arguments& arguments, DWORD type)
{
    // The separator is read before either source, so its errors are raised for --data-file too.
    at_most_one_of(arguments, {"data", "data-file"});
    std::string separator = separator_argument(arguments, type);
    std::string error;
    if (const auto file = arguments.value("data-file")) {
        // Reading stops at the most the store holds, however much more comes.
        const std::size_t limit = keywright::registry::largest_value_size();
        const std::string reason = "the most a value holds in the registry store";
        // The limit goes to read_whole_file so that reading stops there, and `reason` names the
        // limit in its message; file_data converts the bytes for the type and fills `error` when
        // it cannot.
        auto data = file_data(type, read_whole_file(*file, limit, reason), separator, error);
        if (!data)
            throw Failure("the data in " + shown_input(*file) + ": " + error);
        // Text grows as UTF-16.
        if (data->size() > limit)
            throw Failure("the data in " + shown_input(*file) + " takes " + std::to_string(data->size()) +
                          " bytes as " + shown_type(type) + ", more than the " + std::to_string(limit) + " bytes " +
                          "that a value holds in the registry store");
        return std::move(*data);
    }
    // No argument holds a NUL: there, a NUL is written as \0.
    if (separator == std::string_view("\0", 1))
        separator = default_separator;
    const auto text = arguments.value("data");
    // Only text types are held to UTF-8; a missing --data reaches parse_data as an empty optional,
    // which --help describes as empty text, the number 0 or no bytes.
    if (text && is_text_type(type))
        require_utf8(*text, "the data");
    auto data = parse_data(type, text, separator, error);
    if (!data)
        throw UsageError(error);
    return std::move(*data);
}

int run(const Arguments& arguments)
{
    // Exactly one positional argument, the key.
    if (arguments.positional.size() != 1)
        throw UsageError("add takes one key");
    require_utf8(arguments.positional[0], "the key");
    const KeyName name = key_argument(arguments.positional[0]);
    auto value_name = value_argument(arguments);
    // Data without a value's name is the default value's, as Windows' own tool takes it.
    for (const char* option : {"type", "data", "data-file", "separator", "null"})
        if (!value_name && arguments.has(option))
            value_name = std::string();
    if (value_name)
        require_utf8(*value_name, "the value name");
    const DWORD type = type_argument(arguments);
    // Data is parsed only when a value is named; otherwise none of the data options was given.
    const std::string data = value_name ? data_argument(arguments, type) : std::string();

    std::error_code ec;
    // Creates KEY and any missing keys above it; a failure is worded by refusal_reason for the
    // key.
    const keywright::key key = keywright::create(name.root, name.path, ec);
    if (ec)
        fail("cannot create " + shortened(name.full()) + ": " + refusal_reason(static_cast<LONG>(ec.value()), name));
    // With no value named, creating the key is all the command does.
    if (!value_name)
        return exit_success;
    try {
        // Asks whether the value is there without reading its data, which may be large.
        if (!arguments.has("force") && key.contains_value(*value_name))
            fail(printable(name.full()) + " already has a " + value_label(*value_name) +
                 "; use --force to overwrite it");
        write_value(key, *value_name, type, data);
    } catch (const keywright::registry_error& e) {
        // refusal_reason gets the key, the value name and the data's size to say why the write was
        // refused.
        fail("cannot set the " + value_label(*value_name) + " in " + shortened(name.full()) + ": " +
             refusal_reason(e.status(), name, *value_name, data.size()));
    }
    return exit_success;
}

}  // namespace

// The command's table entry; failure status and store use keep their defaults, exit_failure and
// StoreUse::writes.
Command add_command()
{
    return {"add",
            "create a key, and set a value in it",
            "usage: keywright add KEY [--value NAME | --default] [--type TYPE]\n"
            "                     [--data DATA | --data-file FILE] [--separator C | --null] [--force]\n\n"
            "Creates KEY and any missing keys above it; with --value or --default also sets a value.\n"
            "--type, --data, --data-file, --separator or --null without --value set the default\n"
            "value, as --default does.\n",
            {
                {"value", "NAME", "the value to set"},
                {"default", nullptr, "set the key's default value"},
                {"type", "TYPE",
                 "the value's type: REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ,\n"
                 "REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE",
                 "REG_SZ REG_EXPAND_SZ REG_MULTI_SZ REG_DWORD REG_QWORD REG_BINARY REG_NONE"},
                {"data", "DATA",
                 "the data: text for REG_SZ and REG_EXPAND_SZ; strings separated by \\0\n"
                 "for REG_MULTI_SZ; a number (decimal, or hexadecimal after 0x) for\n"
                 "REG_DWORD and REG_QWORD; hex digits (0a1b2c) for REG_BINARY and REG_NONE.\n"
                 "Without --data: empty text, the number 0, or no bytes."},
                {"data-file", "FILE",
                 "the data from FILE (- for standard input), for data of any size: UTF-8\n"
                 "text for the text types, taken exactly (a final line break too); the\n"
                 "bytes as they are for the others (4 bytes for REG_DWORD, 8 for REG_QWORD,\n"
                 "little-endian). A value holds at most 1000000000 bytes (the store's limit):\n"
                 "reading stops there, and the value is refused"},
                {"separator", "C",
                 "what separates the strings of a REG_MULTI_SZ in its data: one character,\n"
                 "\\n (a line break), \\t (a tab) or \\0 (a NUL, as find -print0 writes; in\n"
                 "--data, where no NUL can be, the two characters \\0 stand for it). Without\n"
                 "it, the two characters \\0. One more at the end of the data is allowed;\n"
                 "empty strings are not"},
                {"null", nullptr, "the strings are separated by NULs: --separator '\\0'"},
                {"force", nullptr, "overwrite the value if it exists (otherwise that is an error)"},
            },
            "KEY",
            run};
}

}  // namespace keywright::tool
