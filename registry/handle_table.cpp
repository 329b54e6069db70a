/*
 * Keeps the table of open key handles: the five predefined roots are permanent entries that
 * set_roots points at store keys, add hands out fresh handles, and close and close_all remove
 * them; granted_access widens generic rights into key rights.
 */
#include "handle_table.h"

namespace keywright::registry {

namespace {

const std::array<HKEY, 5> predefined_roots = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                                              HKEY_CURRENT_CONFIG};

}  // namespace

HandleTable::HandleTable()
{
    // Roots start at key 0 until set_roots gives them keys, and being permanent, no close removes
    // them.
    for (const HKEY root : predefined_roots)
        open_[root] = OpenKey{0, KEY_ALL_ACCESS, true, StoreSide::user};
}

void HandleTable::set_roots(const std::array<RootKey, 5>& keys)
{
    // The keys must come in predefined_roots order, index 0 for HKEY_CLASSES_ROOT through 4 for
    // HKEY_CURRENT_CONFIG.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        OpenKey& root = open_[predefined_roots[i]];
        root.key = keys[i].key;
        root.side = keys[i].side;
    }
}

HKEY HandleTable::add(KeyId key, REGSAM access, StoreSide side)
{
    // Multiples of four, as Windows handles are; never reused.
    const HKEY handle = reinterpret_cast<HKEY>(next_);
    next_ += 4;
    open_[handle] = OpenKey{key, access, false, side};
    return handle;
}

const OpenKey* HandleTable::find(HKEY handle) const
{
    const auto it = open_.find(handle);
    return it == open_.end() ? nullptr : &it->second;
}

bool HandleTable::close(HKEY handle)
{
    const auto it = open_.find(handle);
    if (it == open_.end())
        return false;
    // Closing a root reports success but keeps its entry.
    if (!it->second.permanent)
        open_.erase(it);
    return true;
}

void HandleTable::close_all()
{
    for (auto it = open_.begin(); it != open_.end();) {
        if (it->second.permanent)
            ++it;
        else
            it = open_.erase(it);
    }
}

REGSAM granted_access(REGSAM requested)
{
    // Masking to the low 24 bits drops the generic and MAXIMUM_ALLOWED bits, which are replaced
    // below by the key rights they stand for.
    REGSAM access = requested & 0x00FFFFFF;
    if (requested & GENERIC_READ)
        access |= KEY_READ;
    if (requested & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (requested & GENERIC_EXECUTE)
        access |= KEY_EXECUTE;
    if (requested & (GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= KEY_ALL_ACCESS;
    return access;
}

}  // namespace keywright::registry
