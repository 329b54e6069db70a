// The names of a key's subkeys, in listing order, held in one buffer: a key
// may have hundreds of thousands of subkeys, and a string object for each
// would take several times the size of the names.
#pragma once

#include "keywright/key.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace keywright::tool {

class SubkeyNames {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = std::string_view;

        const_iterator(std::string_view names, std::size_t at) : names_(names), at_(at) {}
        std::string_view operator*() const { return names_.substr(at_, names_.find('\0', at_) - at_); }
        const_iterator& operator++()
        {
            at_ = names_.find('\0', at_) + 1;
            return *this;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.at_ != b.at_; }

    private:
        std::string_view names_;
        std::size_t at_;
    };

    SubkeyNames() = default;
    // Lists the subkeys of `key`. A listing that fails keeps what it had
    // listed before, and stores the status in `ec`.
    SubkeyNames(keywright::key_view key, std::error_code& ec);

    const_iterator begin() const { return {names_, 0}; }
    const_iterator end() const { return {names_, names_.size()}; }
    bool empty() const { return names_.empty(); }

private:
    std::string names_;  // each name and a NUL, which no registry name holds
};

}  // namespace keywright::tool
