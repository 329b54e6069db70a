// The open keys of this process: each handle stands for a key id and the
// access that was granted when it was opened.
//
// Handle numbers are never handed out twice in the life of the process, so a
// closed or made-up handle is always recognised as invalid instead of
// reaching whatever key was opened since. The predefined roots are permanent
// entries with full access; closing one succeeds and changes nothing.
//
// Not locked: the service guards it with a lock of its own.
#pragma once

#include "base/store_types.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace keywright::registry {

struct OpenKey {
    KeyId key = 0;
    REGSAM access = 0;
    bool permanent = false;
};

class HandleTable {
public:
    HandleTable();

    // The keys the predefined roots stand for, in the order of
    // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
    // HKEY_CURRENT_CONFIG: set whenever a store is opened.
    void set_roots(const std::array<KeyId, 5>& keys);

    HKEY add(KeyId key, REGSAM access);
    // The entry for `handle`, or null when it is not an open handle; valid
    // until the table changes.
    const OpenKey* find(HKEY handle) const;
    // false when `handle` is not open.
    bool close(HKEY handle);
    // Closes every handle but the roots (used when the store is switched).
    void close_all();

private:
    std::unordered_map<HKEY, OpenKey> open_;
    std::uintptr_t next_ = 0x1000;
};

// The access a mask grants, with the generic rights turned into key rights.
REGSAM granted_access(REGSAM requested);

}  // namespace keywright::registry
