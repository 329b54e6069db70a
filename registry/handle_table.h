// The open keys of this process: each handle stands for a key id in one of
// the stores (the user's, or the machine's) and the access that was granted
// when it was opened.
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

// Which store a key is in: the user's, or the machine store that holds
// HKEY_LOCAL_MACHINE (and the roots below it) once one exists.
enum class StoreSide : std::uint8_t { user, machine };

struct OpenKey {
    KeyId key = 0;
    REGSAM access = 0;
    bool permanent = false;
    StoreSide side = StoreSide::user;
};

// A predefined root's key, and the store it is in.
struct RootKey {
    KeyId key = 0;
    StoreSide side = StoreSide::user;
};

class HandleTable {
public:
    HandleTable();

    // The keys the predefined roots stand for, in the order of
    // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
    // HKEY_CURRENT_CONFIG: set whenever a store is opened.
    void set_roots(const std::array<RootKey, 5>& keys);

    HKEY add(KeyId key, REGSAM access, StoreSide side);
    // The entry for `handle`, or null when it is not an open handle; valid
    // until the table changes.
    const OpenKey* find(HKEY handle) const;
    // false when `handle` is not open.
    bool close(HKEY handle);
    // Closes every handle but the roots (used when the stores are switched).
    void close_all();

private:
    std::unordered_map<HKEY, OpenKey> open_;
    std::uintptr_t next_ = 0x1000;
};

// The access a mask grants, with the generic rights turned into key rights.
REGSAM granted_access(REGSAM requested);

}  // namespace keywright::registry
