/*
 * Checks key and value names and sizes against the limits declared with them. Each check returns a
 * message naming the first limit broken, or nothing.
 */
#include "text/registry_limits.h"

#include "common/utf8.h"
#include "text/printable.h"

namespace keywright::tool {

std::optional<std::string> key_limit_broken(const KeyName& key)
{
    // Checked in the key's own tree, so an HKEY_CLASSES_ROOT key also counts the levels above it
    // under HKEY_LOCAL_MACHINE, and the message names that root.
    const KeyName real = key.canonical();
    const auto names = key_path_names(real.path);
    // Name lengths are checked before depth, so a key that breaks both gets the length message.
    // Empty names from doubled separators are not levels.
    for (const std::string_view name : names) {
        const std::size_t length = utf8::utf16_length(name);
        if (length > longest_key_name)
            return "a key name may be at most " + std::to_string(longest_key_name) + " characters long, and '" +
                   shortened(name) + "' has " + std::to_string(length);
    }
    if (names.size() > deepest_key)
        return "a key may be at most " + std::to_string(deepest_key) + " levels below " + real.root_name +
               ", and this one would be " + std::to_string(names.size());
    return std::nullopt;
}

std::optional<std::string> value_limit_broken(std::string_view name, std::size_t data_size)
{
    // A character past U+FFFF counts as two units, and a byte that is not UTF-8 counts as one.
    const std::size_t length = utf8::utf16_length(name);
    if (length > longest_value_name)
        return "a value name may be at most " + std::to_string(longest_value_name) +
               " characters long, and this one has " + std::to_string(length);
    // The name's room, folded and as it is, is no more than a few bytes for each of its characters.
    if (data_size + 8 * name.size() + 1024 >= store_entry_limit)
        return "a value's data must stay under " + std::to_string(store_entry_limit) + " bytes, and this one has " +
               std::to_string(data_size);
    return std::nullopt;
}

}  // namespace keywright::tool
