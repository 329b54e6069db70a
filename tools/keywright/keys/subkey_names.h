// The names of a key's subkeys, in listing order, held in one buffer: a key
// may have hundreds of thousands of subkeys, and a string object for each
// would take several times the size of the names.
#pragma once

#include "keys/packed_iterator.h"
#include "keywright/key.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace keywright::tool {

class SubkeyNames {
public:
    struct Format {
        static constexpr std::size_t header = 0;
        static std::string_view read(std::string_view packed, std::size_t at) { return packed_name(packed, at); }
    };
    using const_iterator = PackedIterator<Format>;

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
