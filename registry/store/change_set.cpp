#include "store/change_set.h"

#include "store/read_cache.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace keywright::registry {
namespace {

// A change: its kind (1 byte), the key id (8), the length of the folded name
// (4) and the name's bytes.
constexpr std::size_t fixed_part = 1 + sizeof(KeyId) + sizeof(std::uint32_t);

template <class T>
T read_at(std::string_view bytes, std::size_t at)
{
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

}  // namespace

void ChangeSet::add(Kind kind, KeyId key, std::string_view folded)
{
    if (folded.size() > std::numeric_limits<std::uint32_t>::max()) {
        everything_ = true;
        return;
    }
    const auto length = static_cast<std::uint32_t>(folded.size());
    // Room first, so that a failed allocation leaves no change half added.
    bytes_.reserve(bytes_.size() + fixed_part + folded.size());
    bytes_.push_back(static_cast<char>(kind));
    bytes_.append(reinterpret_cast<const char*>(&key), sizeof key);
    bytes_.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes_.append(folded);
}

bool ChangeSet::decode(std::string_view bytes, ChangeSet& changes)
{
    changes = ChangeSet();
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < fixed_part)
            return false;
        const auto kind = static_cast<unsigned char>(bytes[at]);
        const auto length = read_at<std::uint32_t>(bytes, at + 1 + sizeof(KeyId));
        if (kind > static_cast<unsigned char>(Kind::touch) || bytes.size() - at - fixed_part < length)
            return false;
        at += fixed_part + length;
    }
    changes.bytes_ = bytes;
    return true;
}

void ChangeSet::apply(ReadCache& cache) const
{
    // Listings read through a batch look at their keys' stamps alone: the
    // changes are told even when everything is stale.
    if (everything_)
        cache.forget_everything();
    const std::string_view bytes = bytes_;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto kind = static_cast<Kind>(bytes[at]);
        const auto key = read_at<KeyId>(bytes, at + 1);
        const auto length = read_at<std::uint32_t>(bytes, at + 1 + sizeof(KeyId));
        const std::string_view folded = bytes.substr(at + fixed_part, length);
        at += fixed_part + length;
        switch (kind) {
        case Kind::key:
            cache.forget_key(key);
            break;
        case Kind::value:
            cache.forget_value(key, folded);
            break;
        case Kind::child:
            cache.forget_child(key, folded);
            break;
        case Kind::touch:
            cache.touch(key);
            break;
        }
    }
}

}  // namespace keywright::registry
