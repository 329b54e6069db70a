// The names and types of a key's values, in listing order, without their
// data, held in one buffer. A walk lists them all before it reads any data
// or writes anything, so that no write of its own can change the listing
// under it, and reads a value's data by name only when it wants it.
#pragma once

#include "keys/packed_iterator.h"
#include "keywright/key.h"

#include <cstddef>
#include <cstring>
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
    struct Format {
        static constexpr std::size_t header = sizeof(DWORD);  // the type
        static ListedValue read(std::string_view packed, std::size_t at)
        {
            DWORD type = REG_NONE;
            std::memcpy(&type, packed.data() + at, sizeof type);
            return {packed_name(packed, at + header), type};
        }
    };
    using const_iterator = PackedIterator<Format>;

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
