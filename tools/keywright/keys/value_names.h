// The names and types of a key's values, in listing order, without their
// data, held in one buffer. A walk lists them all before it reads any data
// or writes anything, so that no write of its own can change the listing
// under it, and reads a value's data by name only when it wants it.
#pragma once

#include "keywright/key.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace keywright::tool {

struct ListedValue {
    std::string_view name;
    DWORD type = REG_NONE;
};

class ValueNames {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ListedValue;
        using difference_type = std::ptrdiff_t;
        using pointer = const ListedValue*;
        using reference = ListedValue;

        const_iterator(std::string_view packed, std::size_t at) : packed_(packed), at_(at) {}
        ListedValue operator*() const
        {
            DWORD type = REG_NONE;
            std::memcpy(&type, packed_.data() + at_, sizeof type);
            const std::size_t name_at = at_ + sizeof type;
            return {packed_.substr(name_at, packed_.find('\0', name_at) - name_at), type};
        }
        const_iterator& operator++()
        {
            at_ = packed_.find('\0', at_ + sizeof(DWORD)) + 1;
            return *this;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.at_ != b.at_; }

    private:
        std::string_view packed_;
        std::size_t at_;
    };

    ValueNames() = default;
    // Lists the values of `key`. A listing that fails keeps what it had
    // listed before, and stores the status in `ec`.
    ValueNames(keywright::key_view key, std::error_code& ec);

    const_iterator begin() const { return {packed_, 0}; }
    const_iterator end() const { return {packed_, packed_.size()}; }

private:
    std::string packed_;  // for each value: its type's four bytes, its name, a NUL (which no name holds)
};

}  // namespace keywright::tool
