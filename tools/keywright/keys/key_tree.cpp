#include "keys/key_tree.h"

#include "keys/registry_failure.h"
#include "keys/subkey_names.h"
#include "keys/value_names.h"
#include "text/printable.h"

#include <string>

namespace keywright::tool {
namespace {

// True when the read that stored `ec` went well; false when the key is gone,
// except the key the walk began at, whose failure is the walk's.
bool read_through(const std::error_code& ec, const KeyName& name, std::size_t depth, TreeVisitor& visitor)
{
    if (!ec)
        return true;
    if (depth == 0 || !key_gone(ec))
        visitor.unreadable(name, static_cast<LONG>(ec.value()));
    return false;
}

// Hands each value of `key` to the visitor, listed by index; false when the
// key is gone.
bool list_values(const KeyName& name, keywright::key_view key, std::size_t depth, TreeVisitor& visitor)
{
    std::string value_name;
    keywright::value listed;
    const auto wanted = [&visitor](DWORD type) { return visitor.wants_data(type); };
    LONG status = ERROR_SUCCESS;
    for (DWORD index = 0;
         (status = keywright::detail::value_at(key.get(), index, value_name, listed, wanted)) == ERROR_SUCCESS; ++index)
        visitor.value(name, ValueView(value_name, listed));
    return status == ERROR_NO_MORE_ITEMS || read_through(keywright::status_code(status), name, depth, visitor);
}

// Hands each value of `key` to a visitor that writes as it goes: every name
// is listed before any data is read, so that those writes cannot change the
// listing under it; then each value is read by name. False when the key is
// gone.
bool read_values_by_name(const KeyName& name, keywright::key_view key, std::size_t depth, TreeVisitor& visitor)
{
    std::error_code ec;
    const ValueNames values(key, ec);
    if (!read_through(ec, name, depth, visitor))
        return false;
    for (const ListedValue listed : values) {
        const keywright::value read = key.get_value(listed.name, ec);
        if (ec == keywright::errc::not_found)
            continue;  // deleted since it was listed
        if (!read_through(ec, name, depth, visitor))
            return false;
        visitor.value(name, ValueView(listed.name, read));
    }
    return true;
}

void walk_key(const KeyName& name, keywright::key_view key, std::size_t depth, TreeVisitor& visitor)
{
    if (!visitor.enter(name, key, depth))
        return;
    std::error_code ec;
    const bool here =
        visitor.writes() ? read_values_by_name(name, key, depth, visitor) : list_values(name, key, depth, visitor);
    visitor.values_end(name);
    SubkeyNames subkeys;
    if (here) {
        subkeys = SubkeyNames(key, ec);
        read_through(ec, name, depth, visitor);
    }
    for (const std::string_view listed : subkeys) {
        const std::string subkey(listed);
        if (!visitor.descend(name, subkey))
            continue;
        const KeyName child = name.child(subkey);
        const keywright::key opened = key.open(subkey, KEY_READ, ec);
        if (read_through(ec, child, depth + 1, visitor))
            walk_key(child, opened, depth + 1, visitor);
    }
    visitor.leave(name);
}

class KeyCount : public TreeVisitor {
public:
    bool enter(const KeyName&, keywright::key_view, std::size_t) override
    {
        ++count_;
        return true;
    }
    std::size_t count() const { return count_; }

private:
    std::size_t count_ = 0;
};

}  // namespace

bool key_gone(const std::error_code& ec)
{
    return ec == keywright::errc::not_found || ec == keywright::errc::key_deleted;
}

void TreeVisitor::unreadable(const KeyName& name, LONG status)
{
    fail("cannot read " + printable(name.full()), status);
}

void walk_tree(const KeyName& name, keywright::key_view key, TreeVisitor& visitor)
{
    walk_key(name, key, 0, visitor);
}

std::size_t count_keys(const KeyName& name, keywright::key_view key)
{
    KeyCount count;
    walk_tree(name, key, count);
    return count.count();
}

}  // namespace keywright::tool
