#include "keys/key_tree.h"

#include "keys/registry_failure.h"
#include "keys/subkey_names.h"
#include "text/printable.h"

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

void walk_key(const KeyName& name, keywright::key_view key, std::size_t depth, TreeVisitor& visitor)
{
    if (!visitor.enter(name, key, depth))
        return;
    std::error_code ec;
    for (const auto& entry : key.values(ec))
        visitor.value(name, entry);
    const bool here = read_through(ec, name, depth, visitor);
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
