// What one commit changed, in the terms of the read cache: the entries that
// it made stale. A write of this process's own says what it changed as one
// of these; the cache forgets it at once, and the change log (change_log.h)
// hands it to the other processes on the store, whose caches forget the same.
//
// Kept as the bytes the log stores: a change is a kind, a key id and, for a
// value or a child, the folded name.
#pragma once

#include "base/store_types.h"

#include <string>
#include <string_view>

namespace keywright::registry {

class ReadCache;

class ChangeSet {
public:
    ChangeSet() = default;
    // The changes as encoded() gave them; nothing when they do not decode.
    static bool decode(std::string_view bytes, ChangeSet& changes);

    // The key's row, what it holds, and its listings.
    void forget_key(KeyId key) { add(Kind::key, key, {}); }
    // One value of the key, and the key's listings.
    void forget_value(KeyId key, std::string_view folded) { add(Kind::value, key, folded); }
    // Which key a name below `parent` leads to, and the parent's listings.
    void forget_child(KeyId parent, std::string_view folded) { add(Kind::child, parent, folded); }
    // The key's listings.
    void touch(KeyId key) { add(Kind::touch, key, {}); }
    // Anything may have changed (the changes added are still told).
    void forget_everything() { everything_ = true; }

    bool everything() const { return everything_; }
    // The changes, for the log (not all that changed when everything()).
    std::string_view encoded() const { return bytes_; }
    // Has `cache` forget them.
    void apply(ReadCache& cache) const;

private:
    enum class Kind : unsigned char { key, value, child, touch };
    void add(Kind kind, KeyId key, std::string_view folded);

    std::string bytes_;
    bool everything_ = false;
};

}  // namespace keywright::registry
