/*
 * Turns key names as typed into a root handle plus a path below it, and builds and splits such
 * paths. Every lookup goes through one static table of the predefined roots, matched
 * case-insensitively on either the long or the short name. parse_key_name resolves the part before
 * the first backslash through that table and always stores the long name. canonical() uses the
 * table's path below HKEY_LOCAL_MACHINE to rename a key under an alias root, and key_path_names
 * splits a path for callers that check it name by name.
 */
#include "text/key_name.h"

#include "common/root_paths.h"

#include <strings.h>

namespace keywright::tool {
namespace {

// One predefined root; below_local_machine is empty for a root that names no key under
// HKEY_LOCAL_MACHINE.
struct Root {
    const char* long_name;
    const char* short_name;
    HKEY handle;
    std::string_view below_local_machine;  // for a root that names a key there: its path
};

const std::vector<Root>& roots()
{
    // Built once on first use; find_root hands out pointers into it, which stay valid for the rest
    // of the program. Its order is the order of root_names() and root_choices().
    static const std::vector<Root> all = {
        {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT, root_paths::classes_root},
        {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER, {}},
        {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE, {}},
        {"HKEY_USERS", "HKU", HKEY_USERS, {}},
        {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG, root_paths::current_config},
    };
    return all;
}

const Root* find_root(std::string_view name)
{
    // strcasecmp needs NUL-terminated text, which a string_view need not be.
    const std::string text(name);
    for (const Root& root : roots()) {
        if (strcasecmp(text.c_str(), root.long_name) == 0 || strcasecmp(text.c_str(), root.short_name) == 0)
            return &root;
    }
    return nullptr;
}

}  // namespace

KeyName KeyName::child(const std::string& name) const
{
    KeyName sub = *this;
    sub.path = key_path_below(path, name);
    return sub;
}

std::string KeyName::leaf() const
{
    // "Software\Example" gives "Example"; a path with no separator, including the empty path of a
    // root, is returned whole.
    const auto separator = path.rfind('\\');
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::vector<std::string> root_names()
{
    std::vector<std::string> names;
    for (const Root& root : roots()) {
        names.emplace_back(root.long_name);
        names.emplace_back(root.short_name);
    }
    return names;
}

std::string root_choices()
{
    std::string text;
    for (const Root& root : roots())
        text.append(text.empty() ? "" : ", ").append(root.long_name).append(" or ").append(root.short_name);
    return text;
}

std::string key_path_below(std::string_view path, std::string_view name)
{
    // No separator goes before the first name: "" and "Run" give "Run", while "Software" and "Run"
    // give "Software\Run".
    std::string below(path);
    if (!below.empty())
        below += '\\';
    return below.append(name);
}

std::vector<std::string_view> key_path_names(std::string_view path)
{
    std::vector<std::string_view> names;
    for (;;) {
        const auto separator = path.find('\\');
        // Trace of "\a\\b": a separator at 0 is skipped, "a" is kept, the next leading separator
        // is skipped, and "b" is kept when find gives npos (substr then takes the rest). An empty
        // path or a trailing separator adds nothing.
        if (separator != 0 && !path.empty())
            names.push_back(path.substr(0, separator));
        if (separator == std::string_view::npos)
            return names;
        path.remove_prefix(separator + 1);
    }
}

KeyName KeyName::canonical() const
{
    const Root* root = find_root(root_name);
    // An unknown root name, or a root that stands for itself, comes back unchanged.
    if (root == nullptr || root->below_local_machine.empty())
        return *this;
    // Cannot be empty: the literal is one of the table's long names.
    KeyName real = *parse_key_name("HKEY_LOCAL_MACHINE");
    real.path = root->below_local_machine;
    // An empty path means the alias root itself, which is exactly the key at the table's path.
    return path.empty() ? real : real.child(path);
}

std::optional<KeyName> parse_key_name(std::string_view text)
{
    // Dropped first, so "HKCU\Software\" gives the path "Software" and "HKCU\" gives the root with
    // an empty path.
    while (!text.empty() && text.back() == '\\')
        text.remove_suffix(1);
    const auto separator = text.find('\\');
    // With no separator, substr(0, npos) takes the whole text, so "hkcu" alone names the root;
    // empty text matches no root.
    const Root* root = find_root(text.substr(0, separator));
    if (root == nullptr)
        return std::nullopt;
    KeyName name;
    name.root = root->handle;
    name.root_name = root->long_name;
    if (separator != std::string_view::npos)
        name.path = std::string(text.substr(separator + 1));
    return name;
}

}  // namespace keywright::tool
