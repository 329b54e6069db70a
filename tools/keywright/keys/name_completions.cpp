#include "keys/name_completions.h"

#include "keywright/key.h"
#include "posix/registry_store.h"
#include "text/key_name.h"

#include <functional>
#include <optional>

namespace keywright::tool {
namespace {

// The name of a key's subkey or value at an index, as a listing step gives
// it: ERROR_NO_MORE_ITEMS past the end.
using NameAt = std::function<LONG(DWORD index, std::string& name)>;

// The names from a listing in folded-name order (the order in which the
// registry lists subkeys and values) that begin with `prefix`, without
// regard to case, at most `limit` of them. Those names follow each other in
// that order: a binary search over the indexes finds the first in a few
// dozen steps, then they are read one after another until one does not
// match. So the work grows with the logarithm of the key's size and with
// `limit`, not with the number of names.
std::vector<std::string> names_beginning_with(const NameAt& name_at, std::string_view prefix, std::size_t limit)
{
    const std::u16string folded_prefix = registry::folded_name(prefix);
    std::string name;
    const auto before_prefix = [&](DWORD index) {
        return name_at(index, name) == ERROR_SUCCESS && registry::folded_name(name) < folded_prefix;
    };
    // Every index below `low` is before the prefix; the one at `high` is not.
    DWORD low = 0, high = 0;
    while (before_prefix(high) && high < 0x40000000) {
        low = high + 1;
        high = high * 2 + 1;
    }
    while (low < high) {
        const DWORD middle = low + (high - low) / 2;
        if (before_prefix(middle))
            low = middle + 1;
        else
            high = middle;
    }
    std::vector<std::string> names;
    for (DWORD index = low; names.size() < limit && name_at(index, name) == ERROR_SUCCESS; ++index) {
        const std::u16string folded = registry::folded_name(name);
        if (folded.compare(0, folded_prefix.size(), folded_prefix) != 0)
            break;
        names.push_back(name);
    }
    return names;
}

// The key named by `text`, opened with `access`; nothing when there is none.
std::optional<keywright::key> open_named(std::string_view text, REGSAM access)
{
    const std::optional<KeyName> name = parse_key_name(text);
    if (!name)
        return std::nullopt;
    std::error_code ec;
    keywright::key key = keywright::open(name->root, name->path, access, ec);
    if (ec)
        return std::nullopt;
    return key;
}

// The name of a value, without its data, however large.
LONG value_name_at(HKEY key, DWORD index, std::string& name)
{
    name.assign(keywright::detail::max_name_buffer, '\0');
    DWORD length = static_cast<DWORD>(name.size());
    const LONG status = RegEnumValueA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    name.resize(status == ERROR_SUCCESS ? length : 0);
    return status;
}

}  // namespace

bool open_store_for_reading(const std::string& path)
{
    return registry::use_store(path, registry::StoreOpening::read_only) == ERROR_SUCCESS;
}

std::vector<std::string> root_completions(std::string_view typed)
{
    const std::u16string folded_typed = registry::folded_name(typed);
    std::vector<std::string> names;
    for (const std::string& root : root_names()) {
        if (registry::folded_name(root).compare(0, folded_typed.size(), folded_typed) == 0)
            names.push_back(root + '\\');
    }
    return names;
}

std::vector<std::string> subkey_completions(std::string_view typed, std::size_t limit)
{
    const auto separator = typed.rfind('\\');
    if (separator == std::string_view::npos)
        return {};
    const std::optional<keywright::key> parent = open_named(typed.substr(0, separator), KEY_ENUMERATE_SUB_KEYS);
    if (!parent)
        return {};
    const HKEY handle = parent->get();
    std::vector<std::string> names = names_beginning_with(
        [handle](DWORD index, std::string& name) { return keywright::detail::subkey_at(handle, index, name); },
        typed.substr(separator + 1), limit);
    for (std::string& name : names)
        name = std::string(typed.substr(0, separator + 1)).append(name).append(1, '\\');
    return names;
}

std::vector<std::string> value_completions(std::string_view key, std::string_view typed, std::size_t limit)
{
    const std::optional<keywright::key> owner = open_named(key, KEY_QUERY_VALUE);
    if (!owner)
        return {};
    const HKEY handle = owner->get();
    std::vector<std::string> names = names_beginning_with(
        [handle](DWORD index, std::string& name) { return value_name_at(handle, index, name); }, typed, limit + 1);
    // The default value has no name, and comes first when it is there.
    if (!names.empty() && names.front().empty())
        names.erase(names.begin());
    names.resize(std::min(names.size(), limit));
    return names;
}

}  // namespace keywright::tool
