// An iterator over entries packed one after another in one string, each a
// fixed-size header (Format::header bytes, which may hold NULs) and a name
// ended by a NUL, which no registry name holds.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace keywright::tool {

// Format: `header`, the header's size, and `entry read(packed, at)`, the
// entry that begins at `at`.
template <class Format>
class PackedIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = decltype(Format::read(std::string_view(), 0));
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = value_type;

    PackedIterator(std::string_view packed, std::size_t at) : packed_(packed), at_(at) {}
    value_type operator*() const { return Format::read(packed_, at_); }
    PackedIterator& operator++()
    {
        at_ = packed_.find('\0', at_ + Format::header) + 1;
        return *this;
    }
    friend bool operator==(const PackedIterator& a, const PackedIterator& b) { return a.at_ == b.at_; }
    friend bool operator!=(const PackedIterator& a, const PackedIterator& b) { return a.at_ != b.at_; }

private:
    std::string_view packed_;
    std::size_t at_;
};

// The name ended by a NUL at `at`.
inline std::string_view packed_name(std::string_view packed, std::size_t at)
{
    return packed.substr(at, packed.find('\0', at) - at);
}

}  // namespace keywright::tool
