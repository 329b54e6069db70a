#include "keys/name_completions.h"

#include "keywright/key.h"
#include "posix/registry_store.h"
#include "text/key_name.h"

#include <optional>

namespace keywright::tool {
namespace {

// Whether a name begins with a prefix, as the registry compares names.
class PrefixMatch {
public:
    explicit PrefixMatch(std::string_view prefix) : folded_prefix_(registry::folded_name(prefix)) {}

    bool matches(std::string_view name) const
    {
        if (folded_prefix_.empty())
            return true;
        return registry::folded_name(name).compare(0, folded_prefix_.size(), folded_prefix_) == 0;
    }

private:
    std::u16string folded_prefix_;
};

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

}  // namespace

bool open_store_for_reading(const std::string& path)
{
    return registry::use_store(path, registry::StoreOpening::read_only) == ERROR_SUCCESS;
}

std::vector<std::string> root_completions(std::string_view typed)
{
    const PrefixMatch match(typed);
    std::vector<std::string> names;
    for (const std::string& root : root_names()) {
        if (match.matches(root))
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
    const PrefixMatch match(typed.substr(separator + 1));
    const std::string_view kept = typed.substr(0, separator + 1);
    std::vector<std::string> names;
    std::error_code ec;
    // Subkeys are listed in the order of their folded names, so the ones that
    // match follow each other: the first that does not, after them, ends it.
    for (const std::string& name : parent->subkeys(ec)) {
        if (names.size() == limit)
            break;
        if (match.matches(name))
            names.push_back(std::string(kept).append(name).append(1, '\\'));
        else if (!names.empty())
            break;
    }
    return names;
}

std::vector<std::string> value_completions(std::string_view key, std::string_view typed, std::size_t limit)
{
    const std::optional<keywright::key> owner = open_named(key, KEY_QUERY_VALUE);
    if (!owner)
        return {};
    const PrefixMatch match(typed);
    std::vector<std::string> names;
    // Names alone: the values' data, however large, is never read.
    std::string name(keywright::detail::max_name_buffer, '\0');
    for (DWORD index = 0; names.size() < limit; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        const LONG status =
            RegEnumValueA(owner->get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        const std::string_view listed(name.data(), length);
        if (!listed.empty() && match.matches(listed))
            names.emplace_back(listed);
        else if (!names.empty())
            break;  // past the matches, in folded-name order as for subkeys
    }
    return names;
}

}  // namespace keywright::tool
