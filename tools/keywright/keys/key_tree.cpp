#include "keys/key_tree.h"

#include "keys/registry_failure.h"
#include "keys/subkey_names.h"
#include "keys/value_names.h"
#include "text/printable.h"

#include <algorithm>
#include <string>
#include <vector>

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

// The value at `index` of `key`: its name and type, and its data when
// `wanted(type)` says so. Data larger than the first buffer is read only
// then: a search of names never reads a large value's data.
template <class Wanted>
LONG value_step(HKEY key, DWORD index, std::string& name, DWORD& type, std::vector<BYTE>& data, Wanted&& wanted)
{
    using keywright::detail::capacity;
    name.assign(keywright::detail::first_buffer_size, '\0');
    data.assign(keywright::detail::first_buffer_size, 0);
    bool with_data = true;
    LONG status = ERROR_SUCCESS;
    DWORD length = 0;
    DWORD size = 0;
    do {
        if (with_data && size > data.size()) {
            with_data = wanted(type);
            data.assign(with_data ? size : 0, 0);
        } else if (status == ERROR_MORE_DATA && !keywright::detail::grow_name_buffer(name)) {
            break;
        }
        length = capacity(name.size());
        size = capacity(data.size());
        status = RegEnumValueA(key, index, name.data(), &length, nullptr, &type, with_data ? data.data() : nullptr,
                               with_data ? &size : nullptr);
    } while (status == ERROR_MORE_DATA);
    name.resize(status == ERROR_SUCCESS ? std::min<std::size_t>(length, name.size()) : 0);
    data.resize(status == ERROR_SUCCESS && with_data ? std::min<std::size_t>(size, data.size()) : 0);
    return status;
}

// Hands each value of `key` to the visitor, listed by index; false when the
// key is gone.
bool list_values(const KeyName& name, keywright::key_view key, std::size_t depth, TreeVisitor& visitor)
{
    std::string value_name;
    std::vector<BYTE> data;
    DWORD type = REG_NONE;
    const auto wanted = [&visitor](DWORD listed) { return visitor.wants_data(listed); };
    LONG status = ERROR_SUCCESS;
    for (DWORD index = 0; (status = value_step(key.get(), index, value_name, type, data, wanted)) == ERROR_SUCCESS;
         ++index)
        visitor.value(name, ValueView(value_name, type,
                                      std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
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
